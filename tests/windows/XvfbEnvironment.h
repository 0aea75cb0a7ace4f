#pragma once

// Windows, under Wine: windows go to the X display Wine itself was started on
// (tests/windows/run.sh gives it one), so the test binary has nothing to start.

#include <gtest/gtest.h>

#include <string>

class XvfbEnvironment : public ::testing::Environment
{
public:
    explicit XvfbEnvironment (std::string = {}) {}
};
