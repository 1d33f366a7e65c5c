// The carried copy of the host renderer's tables.
#include "host/render_tables.h"

namespace pcdhost {

namespace {

constexpr RenderTables kTables = {
#include "host/render_tables.inc"
};

}  // namespace

const RenderTables& renderTables() {
    return kTables;
}

}  // namespace pcdhost
