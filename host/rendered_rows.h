// The pack's Y, C1, C2 rendered by the host into another space, as the rows
// come: each band of rows is rendered on a worker while the rows of later
// bands are read, and the rendered rows go to the writer in order on the
// thread that reads, so the picture is never held whole and the rendering
// overlaps the decoding and the writing, as the filter's own sRGB rows do.
#ifndef OVPCD_HOST_RENDERED_ROWS_H
#define OVPCD_HOST_RENDERED_ROWS_H

#include <string>

#include "host/image_writer.h"
#include "host/picture.h"

namespace pcdhost {

class ColourRenderer;

// Reads `file` at the level `description` describes (describeLevel) as the
// pack's YCC through the Photo CD library beside `filter`, upright, renders
// it by `renderer` at `depth` 8 or 16 on up to settings.threads threads of
// settings.budget (null: the process's), and hands every row to `writer`.
// `progress` may be empty. False when the read or the rendering failed (the
// sentence in `error`) or the writer refused a row (its own error says why;
// `error` is left empty). Memory that ran out is thrown as std::bad_alloc.
bool streamRenderedPicture(const FilterOperations& filter, const std::string& file,
                           const OvcLevelInfo& description, const ColourRenderer& renderer,
                           int depth, const WriteSettings& settings, RowWriter& writer,
                           const RowProgress& progress, std::string& error);

}  // namespace pcdhost

#endif
