// The Windows store of the setting: a REG_DWORD under the current user's
// "Software\Krelvo\Quorin\" key, written, read back and looked at with the
// registry's own functions. The current user's hive is redirected to a
// scratch key for the test, so a real user's setting is never touched.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/errors.h"
#include "engine/settings_store.h"

namespace quorin {
namespace {

// Has no closing backslash, unlike kSettingsKey; the test's own registry calls use it to inspect
// the store's key without going through the store.
constexpr const char* kKeyPath = "Software\\Krelvo\\Quorin";

// Closes the key when the scope ends, including when a failed ASSERT returns early from the
// function. A null key is skipped, so a lookup that found nothing can still be wrapped.
struct KeyCloser {
  HKEY key;
  ~KeyCloser() {
    if (key != nullptr) RegCloseKey(key);
  }
};

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing one scratch key.
    scratchPath_ = "Software\\QuorinTests\\" + std::to_string(GetCurrentProcessId());
    // Not volatile: the store makes its key to last, which a volatile key cannot hold.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, scratchPath_.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &scratch_, nullptr),
              ERROR_SUCCESS);
    // From here on, HKEY_CURRENT_USER in this process means the scratch key, so kKeyPath and the
    // store both resolve beneath it.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, scratch_), ERROR_SUCCESS);
    // Set only after the override succeeded, so TearDown never undoes an override that was not
    // made.
    overridden_ = true;
  }

  void TearDown() override {
    // The override must be lifted first. Otherwise the deletion below would look for
    // Software\QuorinTests under the scratch key instead of the real user hive.
    if (overridden_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (scratch_ != nullptr) RegCloseKey(scratch_);
    // Deleting the common parent removes this run's scratch key and everything the store made
    // under it.
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\QuorinTests");
  }

  // The store's key, opened with the registry's functions; null when missing.
  static HKEY openStoreKey(REGSAM access) {
    HKEY key = nullptr;
    // Any failure, a missing key included, comes back as null, so callers cannot tell the cases
    // apart.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKeyPath, 0, access, &key) != ERROR_SUCCESS) {
      return nullptr;
    }
    return key;
  }

  static void setRaw(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // Creates the key when it is missing, so raw values can be planted before the store has ever
    // written.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const KeyCloser closer{key};
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }

 private:
  std::string scratchPath_;
  HKEY scratch_ = nullptr;
  bool overridden_ = false;
};

TEST_F(RegistryStoreTest, KeyPathIsTheProgramsKeyWithItsClosingBackslash) {
  EXPECT_STREQ(kSettingsKey, "Software\\Krelvo\\Quorin\\");
  EXPECT_STREQ(kInterChannelDelayName, "InterChannelDelay");
}

TEST_F(RegistryStoreTest, WritesADwordNamedAsGivenAndReadsItBack) {
  const std::unique_ptr<SettingsStore> store = openUserSettingsStore();
  // Negative values and both ends of the int32 range check that the sign survives the unsigned
  // DWORD.
  for (const std::int32_t value : {1250, 0, -250, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(value);
    store->writeInt32(kInterChannelDelayName, value);
    EXPECT_EQ(store->readInt32(kInterChannelDelayName), value);

    const HKEY key = openStoreKey(KEY_QUERY_VALUE);
    ASSERT_NE(key, nullptr) << "no key " << kKeyPath << " under the current user";
    const KeyCloser closer{key};
    DWORD type = 0;
    DWORD data = 0;
    // Goes in as the buffer's capacity and comes back as the stored value's length.
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, "InterChannelDelay", nullptr, &type,
                               reinterpret_cast<BYTE*>(&data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    // The cast gives the two's-complement bit pattern, so −250 must be stored as 0xFFFFFF06
    // (4294967046).
    EXPECT_EQ(data, static_cast<DWORD>(value));
  }
}

TEST_F(RegistryStoreTest, ReadingAMissingKeyGivesZeroAndCreatesNothing) {
  const std::unique_ptr<SettingsStore> store = openUserSettingsStore();
  EXPECT_EQ(store->readInt32(kInterChannelDelayName), 0);
  const HKEY key = openStoreKey(KEY_QUERY_VALUE);
  const KeyCloser closer{key};
  // Catches a read that opened the key with a call that would also create it.
  EXPECT_EQ(key, nullptr) << "reading created the key";
}

TEST_F(RegistryStoreTest, ValuesOfAnotherTypeOrSizeReadAsZero) {
  const std::unique_ptr<SettingsStore> store = openUserSettingsStore();
  const char text[] = "1250";
  // sizeof includes the terminator, so five bytes of string type are stored.
  setRaw(kInterChannelDelayName, REG_SZ, text, sizeof text);
  EXPECT_EQ(store->readInt32(kInterChannelDelayName), 0);

  const std::uint64_t wide = 1250;
  // Eight bytes of the 64-bit type; the wrong size alone must give 0.
  setRaw(kInterChannelDelayName, REG_QWORD, &wide, sizeof wide);
  EXPECT_EQ(store->readInt32(kInterChannelDelayName), 0);

  const DWORD bigEndian = 1250;
  // Same four-byte size as a dword, so only the type tells the store to refuse it.
  setRaw(kInterChannelDelayName, REG_DWORD_BIG_ENDIAN, &bigEndian, sizeof bigEndian);
  EXPECT_EQ(store->readInt32(kInterChannelDelayName), 0);

  // Written over by a dword, whatever was there.
  store->writeInt32(kInterChannelDelayName, 300);
  // The write must change the stored type back to REG_DWORD, or the read would still give 0.
  EXPECT_EQ(store->readInt32(kInterChannelDelayName), 300);
}

TEST_F(RegistryStoreTest, OtherValuesOfTheKeyAreKept) {
  const DWORD other = 7;
  // Planted before the store is opened, so opening or writing must not recreate the key or clear
  // its values.
  setRaw("Other", REG_DWORD, &other, sizeof other);
  const std::unique_ptr<SettingsStore> store = openUserSettingsStore();
  store->writeInt32(kInterChannelDelayName, 1250);
  EXPECT_EQ(store->readInt32("Other"), 7);
  EXPECT_EQ(store->readInt32(kInterChannelDelayName), 1250);
}

}  // namespace
}  // namespace quorin
