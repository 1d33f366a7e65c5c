// Shared set-up of the filter's unit tests: the fakes reset and the module
// attached as the loader would have done.
#ifndef OVPCD_TESTS_FILTER_SUPPORT_H
#define OVPCD_TESTS_FILTER_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/module.h"
#include "filter/ovpcd.h"
#include "tests/fakes/fakes.h"

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        if (ovpcd::levelSlot == SLOT_NONE) {
            ASSERT_EQ(DllMain(nullptr, OVPCD_PROCESS_ATTACH, nullptr), 1);
        }
        fakes::Reset();
    }

    // The Photo CD calls made so far, by name.
    static std::vector<std::string> PcdCalls() { return fakes::Names({"Pcd"}); }
};

// A result by its name in the chief header's table, so that a wrong code
// reads as the two names; a value the filter never returns by its number.
inline std::string CodeName(int32_t code) {
    const FltResultInfo* info = fltResultInfo(code);
    return info != nullptr ? info->name : "the value " + std::to_string(code);
}

#endif
