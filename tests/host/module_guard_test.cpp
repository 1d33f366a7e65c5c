// The guard a writer module puts around its writer: whatever the writer
// throws is caught inside and said as a fault the host raises again in its
// own runtime (an exception cannot cross from one C++ runtime to the other),
// and a writer that simply fails keeps its sentence.
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "host/writer_module.h"

namespace pcdhost {
namespace {

// A writer whose row and finish do what the case says.
class ScriptedWriter : public RowWriter {
public:
    explicit ScriptedWriter(std::function<bool(RowWriter&)> act) : act_(std::move(act)) {}
    bool row(const void*) override { return act_(*this); }
    bool finish() override { return act_(*this); }
    bool failWith(const char* why) { return fail(why); }

private:
    std::function<bool(RowWriter&)> act_;
};

struct GuardCase {
    const char* name;
    std::function<bool(RowWriter&)> act;
    bool done;
    ModuleFault fault;
    const char* error;  // the writer's sentence after the call
    const char* what;   // the guard's account of the exception
};

TEST(ModuleGuard, WhatTheWriterThrowsIsCaughtAndSaid) {
    const GuardCase cases[] = {
        {"writes", [](RowWriter&) { return true; }, true, ModuleFault::None, "", ""},
        {"fails with its sentence",
         [](RowWriter& w) { return static_cast<ScriptedWriter&>(w).failWith("disk full"); },
         false, ModuleFault::None, "disk full", ""},
        {"runs out of memory", [](RowWriter&) -> bool { throw std::bad_alloc(); }, false,
         ModuleFault::NoMemory, "", ""},
        {"throws a standard exception",
         [](RowWriter&) -> bool { throw std::runtime_error("strip table broken"); }, false,
         ModuleFault::Other, "", "strip table broken"},
        {"throws something else", [](RowWriter&) -> bool { throw 42; }, false,
         ModuleFault::Other, "", ""},
    };
    for (const GuardCase& c : cases) {
        for (const bool atFinish : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (atFinish ? " at finish" : " at a row"));
            const std::unique_ptr<RowWriter> guarded =
                guardWriter(std::make_unique<ScriptedWriter>(c.act));
            const unsigned char samples[3] = {};
            bool done = false;
            EXPECT_NO_THROW(done = atFinish ? guarded->finish() : guarded->row(samples));
            EXPECT_EQ(done, c.done);
            std::string what;
            EXPECT_EQ(guardedFault(*guarded, what), c.fault);
            EXPECT_EQ(guarded->error(), c.error);
            EXPECT_EQ(what, c.what);
            if (c.fault != ModuleFault::None) {
                // A writer that threw takes nothing more.
                EXPECT_FALSE(guarded->row(samples));
                EXPECT_FALSE(guarded->finish());
            }
        }
    }
}

std::unique_ptr<RowWriter> throwingOpener(std::FILE*, const PictureShape&, const PackMetadata&,
                                          const EmbeddedMetadata&, const WriteSettings&,
                                          std::string&) {
    throw std::bad_alloc();
}

std::unique_ptr<RowWriter> refusingOpener(std::FILE*, const PictureShape&, const PackMetadata&,
                                          const EmbeddedMetadata&, const WriteSettings&,
                                          std::string& error) {
    error = "JPEG cannot hold a picture of that shape";
    return nullptr;
}

TEST(ModuleGuard, AnOpenerThatThrowsGivesNoWriterAndTheFault) {
    const PictureShape shape(4, 4, 8);
    std::string error, what;
    ModuleFault fault = ModuleFault::None;
    auto opened = openGuarded<throwingOpener>(nullptr, shape, {}, {}, {}, error, fault, what);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(fault, ModuleFault::NoMemory);

    fault = ModuleFault::None;
    opened = openGuarded<refusingOpener>(nullptr, shape, {}, {}, {}, error, fault, what);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(fault, ModuleFault::None);
    EXPECT_EQ(error, "JPEG cannot hold a picture of that shape");
}

}  // namespace
}  // namespace pcdhost
