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

// Keeps passwords in memory so a test can see what would reach the Secret Service.
class MemoryStore : public CredentialStore {
public:
    bool Available() override { return true; }
    std::optional<std::string> Load(const std::string& account) override {
        auto it = kept.find(account);
        if (it == kept.end()) return std::nullopt;
        return it->second;
    }
    bool Save(const std::string& account, const std::string& password) override {
        kept[account] = password;
        return true;
    }
    void Forget(const std::string& account) override { kept.erase(account); }
    std::map<std::string, std::string> kept;
};

class RememberedAccount : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("lanxi-login-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_folder = (m_root / RememberedAccountFolder()).string();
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

TEST_F(RememberedAccount, MissingOrEmptyFileRemembersNothing) {
    MemoryStore store;
    AccountMemory memory(m_folder, store);
    RememberedLogin login = memory.Load();
    EXPECT_EQ(login.Account, "");
    EXPECT_EQ(login.Password, "");
    WriteFile("");
    EXPECT_EQ(memory.Load().Account, "");
}

TEST_F(RememberedAccount, AccountEntryWithPasswordFromTheStore) {
    MemoryStore store;
    store.kept["123456"] = "secret";
    WriteFile("号码：123456结束");
    AccountMemory memory(m_folder, store);
    RememberedLogin login = memory.Load();
    EXPECT_EQ(login.Account, "123456");
    EXPECT_EQ(login.Password, "secret");

    NoCredentialStore none;
    EXPECT_EQ(AccountMemory(m_folder, none).Load().Password, "");
}

TEST_F(RememberedAccount, OlderFilePasswordIsReadThenDroppedByTheNextWrite) {
    WriteFile("号码：917362009结束\r\n密码：p@ss 1结束");
    MemoryStore store;
    AccountMemory memory(m_folder, store);
    RememberedLogin login = memory.Load();
    EXPECT_EQ(login.Account, "917362009");
    EXPECT_EQ(login.Password, "p@ss 1");

    memory.Remember("917362009", "p@ss 1");
    EXPECT_EQ(ReadFile(), "号码：917362009结束");
    EXPECT_EQ(store.kept["917362009"], "p@ss 1");
    EXPECT_EQ(memory.Load().Password, "p@ss 1");  // now from the store
}

TEST_F(RememberedAccount, WriteCreatesTheFolderAndLeavesNoTemporaryFile) {
    NoCredentialStore none;
    AccountMemory memory(m_folder, none);
    memory.Remember("10001", "never written");
    EXPECT_EQ(ReadFile(), "号码：10001结束");
    memory.Remember("10002", "");
    EXPECT_EQ(ReadFile(), "号码：10002结束");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_folder)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(RememberedAccount, UnwritableFolderIsIgnored) {
    WriteFile("号码：1结束");
    fs::path blocked = m_root / "blocked";
    std::ofstream(blocked) << "a file, not a folder";
    EXPECT_FALSE(WriteRememberedAccount((blocked / "qq.ini").string(), "2"));
    NoCredentialStore none;
    AccountMemory(blocked.string(), none).Remember("2", "x");  // no throw, no crash
}

TEST(SecretServiceStore, WithoutSessionBusNothingIsRemembered) {
    const char* oldAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = oldAddress ? oldAddress : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lanxi-test-bus", 1);
    auto store = MakeSecretServiceStore();
    EXPECT_FALSE(store->Available());
    EXPECT_FALSE(store->Save("123456", "secret"));
    EXPECT_EQ(store->Load("123456"), std::nullopt);
    if (oldAddress) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace lanxi
