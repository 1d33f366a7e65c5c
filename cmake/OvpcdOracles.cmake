# The independent readers that the tests and benchmarks compare against.
# Debian's ImageMagick 6 binary is asked for by its own name first: a
# `convert` earlier on PATH may be something else.
include_guard(GLOBAL)

find_program(OVPCD_IMAGEMAGICK NAMES convert-im6.q16 convert-im6 magick
             PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT OVPCD_IMAGEMAGICK)
  find_program(OVPCD_IMAGEMAGICK NAMES convert-im6.q16 magick convert)
endif()
find_program(OVPCD_FFMPEG NAMES ffmpeg)
# LittleCMS's own tools (what a colour-managed program makes of a profile)
# and an independent reader of the profiles and tags in the pictures.
find_program(OVPCD_TRANSICC NAMES transicc)
find_program(OVPCD_TIFICC NAMES tificc)
find_program(OVPCD_JPGICC NAMES jpgicc)
# Readers of the metadata the host embeds: exiftool for EXIF and XMP,
# xmllint for whether a packet is well-formed XML.
find_program(OVPCD_EXIFTOOL NAMES exiftool)
find_program(OVPCD_XMLLINT NAMES xmllint)
