// The guard of a writer module's writer (writer_module.h), compiled into
// each module and into no host.
#include <utility>

#include "host/writer_module.h"

namespace pcdhost {

namespace {

class GuardedWriter final : public RowWriter {
public:
    explicit GuardedWriter(std::unique_ptr<RowWriter> inner) : inner_(std::move(inner)) {}
    bool row(const void* samples) override {
        return pass([&] { return inner_->row(samples); });
    }
    bool finish() override {
        return pass([&] { return inner_->finish(); });
    }
    ModuleFault fault(std::string& what) const {
        what = what_;
        return fault_;
    }

private:
    template <typename Call>
    bool pass(Call&& call) {
        // A writer that threw takes nothing more.
        if (fault_ != ModuleFault::None) return false;
        return moduleGuarded(fault_, what_, [&] { return call() || fail(inner_->error()); });
    }

    std::unique_ptr<RowWriter> inner_;
    ModuleFault fault_ = ModuleFault::None;
    std::string what_;
};

}  // namespace

std::unique_ptr<RowWriter> guardWriter(std::unique_ptr<RowWriter> writer) {
    return std::make_unique<GuardedWriter>(std::move(writer));
}

ModuleFault guardedFault(const RowWriter& guarded, std::string& what) noexcept {
    try {
        return static_cast<const GuardedWriter&>(guarded).fault(what);
    } catch (...) {
        // No room for the sentence: what is left to say is the memory.
        return ModuleFault::NoMemory;
    }
}

}  // namespace pcdhost
