// The filter loaded as a host loads it, over the real stand-ins, with a
// folder of its own for the files a test writes and the sample pack at hand.
#ifndef OVPCD_TESTS_PLATFORM_FILTER_FIXTURE_H
#define OVPCD_TESTS_PLATFORM_FILTER_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "filter/ovpcd.h"
#include "platform/linux/ovmodule.h"

class LoadedFilter : public ::testing::Test {
protected:
    void SetUp() override {
        char error[256] = "unset";
        module_ = OvModuleLoad(OVPCD_PATH, error, sizeof error);
        ASSERT_NE(module_, nullptr) << error;
        dir_ = std::filesystem::temp_directory_path() /
               ("ovpcd-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (module_ != nullptr) OvModuleUnload(module_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // One of the filter's operations, by its exported name.
    template <typename Function>
    Function operation(const char* name) const {
        return reinterpret_cast<Function>(OvModuleSymbol(module_, name));
    }

    std::string write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    static std::string sample() {
        std::ifstream in(OVPCD_SAMPLE_PACK, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    OvModule* module_ = nullptr;
    std::filesystem::path dir_;
};

#endif
