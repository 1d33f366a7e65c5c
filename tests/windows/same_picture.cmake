# same_picture(LINUX WINDOWS RESULT): whether pcdhost.exe's picture WINDOWS
# has the bytes of the Linux host's LINUX. RESULT is empty when it does,
# else a line that says how they differ. The Linux host embeds the pack's
# EXIF and XMP with exiv2, which the Windows build lacks: in a PNG they are
# an eXIf chunk and the iTXt chunk "XML:com.adobe.xmp", side by side before
# the pixels. Those chunks are taken out of the Linux file's bytes, and
# every other byte must be the same.
include_guard(GLOBAL)
find_program(CMP cmp REQUIRED)

# The byte range [START, END) of the Linux-only chunks in the PNG `file`
# (an empty range when it has none).
function(_metadata_chunks file start_var end_var)
  file(READ ${file} hex LIMIT 262144 HEX)
  string(LENGTH "${hex}" hex_size)
  string(HEX "eXIf" exif_type)
  string(HEX "iTXt" itxt_type)
  string(HEX "IDAT" idat_type)
  string(HEX "XML:com.adobe.xmp" xmp_key)
  string(APPEND xmp_key "00")
  string(LENGTH "${xmp_key}" xmp_key_size)
  set(at 8)  # past the signature
  set(start -1)
  set(end -1)
  while(at LESS 262136)
    math(EXPR hex_at "${at} * 2")
    math(EXPR hex_need "${hex_at} + 16")
    if(hex_need GREATER hex_size)
      break()
    endif()
    string(SUBSTRING "${hex}" ${hex_at} 8 length_hex)
    math(EXPR type_at "${hex_at} + 8")
    string(SUBSTRING "${hex}" ${type_at} 8 type)
    math(EXPR length "0x${length_hex}")
    math(EXPR next "${at} + 12 + ${length}")
    if(type STREQUAL idat_type)
      break()
    endif()
    set(ours FALSE)
    if(type STREQUAL exif_type)
      set(ours TRUE)
    elseif(type STREQUAL itxt_type)
      math(EXPR key_at "${type_at} + 8")
      string(SUBSTRING "${hex}" ${key_at} ${xmp_key_size} key)
      if(key STREQUAL xmp_key)
        set(ours TRUE)
      endif()
    endif()
    if(ours AND start EQUAL -1)
      set(start ${at})
    endif()
    if(ours)
      set(end ${next})
    elseif(NOT start EQUAL -1)
      break()  # the run of them has ended
    endif()
    set(at ${next})
  endwhile()
  set(${start_var} ${start} PARENT_SCOPE)
  set(${end_var} ${end} PARENT_SCOPE)
endfunction()

function(same_picture linux windows result_var)
  execute_process(COMMAND ${CMP} ${linux} ${windows}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT linux MATCHES "\\.png$")
    if(rc EQUAL 0)
      set(${result_var} "" PARENT_SCOPE)
    else()
      set(${result_var} "${out}${err}" PARENT_SCOPE)
    endif()
    return()
  endif()
  _metadata_chunks(${linux} start end)
  if(start EQUAL -1)
    set(${result_var} "${out}${err}" PARENT_SCOPE)
    return()
  endif()
  # The bytes before the chunks, then those after them in the Linux file
  # against the rest of the Windows one, to the end of both.
  file(SIZE ${linux} linux_size)
  file(SIZE ${windows} windows_size)
  math(EXPR want_size "${linux_size} - (${end} - ${start})")
  execute_process(COMMAND ${CMP} -n ${start} ${linux} ${windows}
    RESULT_VARIABLE head_rc OUTPUT_VARIABLE head_out ERROR_VARIABLE head_err)
  execute_process(COMMAND ${CMP} -i ${end}:${start} ${linux} ${windows}
    RESULT_VARIABLE tail_rc OUTPUT_VARIABLE tail_out ERROR_VARIABLE tail_err)
  if(head_rc EQUAL 0 AND tail_rc EQUAL 0 AND windows_size EQUAL want_size)
    set(${result_var} "" PARENT_SCOPE)
  else()
    set(${result_var} "beside the Linux-only EXIF and XMP chunks (bytes ${start} to ${end}): ${head_out}${head_err}${tail_out}${tail_err}sizes ${linux_size} and ${windows_size}\n" PARENT_SCOPE)
  endif()
endfunction()
