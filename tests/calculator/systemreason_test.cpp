// The system's reasons in messages: one line, running out of memory said
// plainly, and a number the system does not know still named; the outputs'
// failures say it in the same words.

#include <support/support.hpp>

#include <document/systemreason.hpp>
#include <files/files.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(SystemReason, ReadsAsOneLineOfTheSystemsWords) {
    for (int error : {ENOENT, EACCES, ENOSPC, EEXIST}) {
        const std::string reason = quorvex::systemReason(error);
        EXPECT_EQ(reason, std::strerror(error));
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    }
    EXPECT_EQ(quorvex::systemReason(ENOMEM), "out of memory");
    // a number no error has: still some text, never an empty reason
    EXPECT_FALSE(quorvex::systemReason(987654).empty());
}

TEST(SystemReason, IsWhatAFailedOutputSays) {
    const quorvex::testing::TempDir dir;
    quorvex::files::StagedFile file(dir.file("VaR.txt"));
    for (int error : {ENOSPC, ENOMEM}) {
        const quorvex::files::WriteError failure = file.failure(error);
        EXPECT_EQ(failure.reason(), quorvex::systemReason(error));
        EXPECT_EQ(std::string(failure.what()),
                  "cannot write " + dir.file("VaR.txt") + ": " + quorvex::systemReason(error));
    }
}
