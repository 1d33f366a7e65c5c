// The guard of a writer module's writer (writer_module.h), compiled into
// each module and into no host.
#include <utility>

#include "host/writer_module.h"

namespace pcdhost {

GuardedWriter::GuardedWriter(std::unique_ptr<RowWriter> inner) : inner_(std::move(inner)) {}

GuardedWriter::~GuardedWriter() = default;

template <typename Call>
bool GuardedWriter::pass(Call&& call) {
    if (fault_ != ModuleFault::None) return false;
    return moduleGuarded(fault_, what_, [&] { return call() || fail(inner_->error()); });
}

bool GuardedWriter::row(const void* samples) {
    return pass([&] { return inner_->row(samples); });
}

bool GuardedWriter::finish() {
    return pass([&] { return inner_->finish(); });
}

}  // namespace pcdhost
