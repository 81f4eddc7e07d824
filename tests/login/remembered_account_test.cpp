/*
 * Tests the remembered-account file and the credential store with no reachable session bus. The
 * fixture makes a fresh root in SetUp, named after the process id and the test name, and deletes
 * it in TearDown, so no two tests share files. WriteFile and ReadFile move raw bytes, so the
 * markers and line ends the reader has to cope with are exactly what a test wrote. Reading takes
 * the account and password from between their markers, and writing replaces the whole file with
 * the account entry alone.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "login/remembered_account.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;

class RememberedAccount : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs apart and the test name keeps tests apart;
        // remove_all then clears whatever an earlier run that died left under the same name.
        m_root = fs::temp_directory_path() /
                 ("lanxi-login-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // The folder itself is not created here, so a test can check that the write creates it.
        m_folder = (m_root / "remembered").string();
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string FilePath() const { return m_folder + "/qq.ini"; }
    void WriteFile(const std::string& bytes) {
        fs::create_directories(m_folder);
        std::ofstream(FilePath(), std::ios::binary) << bytes;
    }
    std::string ReadFile() const {
        std::ifstream in(FilePath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_root;
    std::string m_folder;
};

TEST_F(RememberedAccount, EntriesReadAndWrittenWhole) {
    EXPECT_EQ(ReadRememberedAccount(FilePath()).Account, "") << "missing file";
    WriteFile("");
    EXPECT_EQ(ReadRememberedAccount(FilePath()).Account, "");
    // The entries are split by CR LF, and the password has an inner space that must survive the
    // read.
    WriteFile("号码：917362009结束\r\n密码：p@ss 1结束");
    RememberedLogin login = ReadRememberedAccount(FilePath());
    EXPECT_EQ(login.Account, "917362009");
    EXPECT_EQ(login.Password, "p@ss 1");
    ASSERT_TRUE(WriteRememberedAccount(FilePath(), "917362009"));
    // The write keeps only the account: the password entry from the earlier content is gone.
    EXPECT_EQ(ReadFile(), "号码：917362009结束");
}

TEST_F(RememberedAccount, WriteCreatesTheFolderAndLeavesNoTemporaryFile) {
    fs::remove_all(m_folder);
    ASSERT_TRUE(WriteRememberedAccount(FilePath(), "10001"));
    EXPECT_EQ(ReadFile(), "号码：10001结束");
    int entries = 0;
    // Counting every entry in the folder, not just the file, shows that nothing written alongside
    // it during the write stays behind.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_folder)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(RememberedAccount, UnwritableFolderIsIgnored) {
    fs::path blocked = m_root / "blocked";
    // A plain file sits where the folder should go, so the folder can never be created and the
    // write has to report false.
    std::ofstream(blocked) << "a file, not a folder";
    EXPECT_FALSE(WriteRememberedAccount((blocked / "qq.ini").string(), "2"));
}

TEST(SecretServiceStore, WithoutSessionBusNothingIsRemembered) {
    const char* oldAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = oldAddress ? oldAddress : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lanxi-test-bus", 1);
    auto store = MakeSecretServiceStore();
    EXPECT_FALSE(store->Available());
    EXPECT_FALSE(store->Save("123456", "secret"));
    EXPECT_EQ(store->Load("123456"), std::nullopt);
    // Puts the variable back the way it was, or removes it if it was unset, so later tests in the
    // process see the real bus.
    if (oldAddress) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace lanxi
