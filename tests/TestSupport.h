#pragma once
// Shared test fixtures: a fresh temporary working folder per test.

#include <gtest/gtest.h>

#include <string>

namespace zxtest
{

// Makes a temporary folder and changes into it for the test's duration;
// changes back and removes it afterwards.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    const std::string& Dir() const { return dir_; }
    // Path of a file inside the folder.
    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::string oldCwd_;
};

// Reads a whole file's bytes ("" when missing).
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

}  // namespace zxtest
