/*
 * Covers the encrypted store of secrets, where credkey holds a key of 32 bytes and
 * credentials.json holds one Base64 text for each account. Saving makes the key if there is none,
 * seals the value with a fresh nonce and replaces the data file. Loading looks up the account,
 * reads the key and opens the text. The tests work in a real folder and check modes, bytes and
 * listings besides the results, since much of what must hold shows only on disk.
 */
#include <sys/stat.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "state/secrets.hpp"
#include "state/state_store.hpp"
#include "test_support.hpp"

namespace tessary {
namespace {

// Turns pairs of hex digits into bytes, so 5051 becomes the two characters PQ. An odd last digit
// is dropped, and a pair such as zz makes std::stoi throw.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The known answer is compared at both ends: the first 16 bytes of ciphertext, and the last 16,
// which are the authentication tag. This catches a changed cipher or layout even when seal and
// open still agree with each other.
TEST(Secrets, Rfc8439AeadVector) {
  secrets::Key key{};
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  const std::array<std::uint8_t, 12> nonce{0x07, 0, 0, 0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const std::string aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  auto sealed = secrets::seal(key, nonce, aad, text);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(encoding::hex_lower(sealed->substr(0, 16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  EXPECT_EQ(encoding::hex_lower(sealed->substr(sealed->size() - 16)), "1ae10b594f09e26a7e902ecbd0600691");
  EXPECT_EQ(secrets::open(key, nonce, aad, *sealed), text);
  // One flipped bit must make open fail as a whole, not return a text with one wrong byte.
  std::string tampered = *sealed;
  tampered[3] ^= 1;
  EXPECT_FALSE(secrets::open(key, nonce, aad, tampered));
}

TEST(Secrets, SaveLoadDelete) {
  test::ScopedConfigDir cfg;
  const auto& d = cfg.dirs();
  EXPECT_FALSE(secrets::load_secret_in(d, "acct")->has_value());
  // Deleting from a store that does not exist yet succeeds, and must not create the data file.
  EXPECT_TRUE(secrets::delete_secret_in(d, "acct"));
  EXPECT_FALSE(std::filesystem::exists(cfg / "credentials.json"));

  {
    // With a umask of 0 the system takes no mode bits away, so the 0600 below has to come from the
    // writer itself.
    test::ScopedUmask mask(0);
    ASSERT_TRUE(secrets::save_secret_in(d, "srv::ana", "token-1"));
  }
  EXPECT_EQ(test::mode_of(cfg / "credkey"), 0600u);
  EXPECT_EQ(test::mode_of(cfg / "credentials.json"), 0600u);
  EXPECT_EQ(test::read_raw(cfg / "credkey").size(), 32u);
  // The first star unwraps the result, the second the optional value. Account names are compared
  // with case, so the next lookup finds nothing.
  EXPECT_EQ(**secrets::load_secret_in(d, "srv::ana"), "token-1");
  EXPECT_FALSE(secrets::load_secret_in(d, "srv::ANA")->has_value());

  // The same value twice seals to two texts (fresh nonce); an empty value is 40 Base64 characters.
  const auto sealed_of = [&](const char* account) {
    return secrets::load_file(d)->credentials.at(account);
  };
  const auto before = sealed_of("srv::ana");
  ASSERT_TRUE(secrets::save_secret_in(d, "srv::ana", "token-1"));
  EXPECT_NE(sealed_of("srv::ana"), before);
  ASSERT_TRUE(secrets::save_secret_in(d, "empty", ""));
  // A nonce of 12 bytes and a tag of 16 make 28 bytes, which Base64 writes as 10 groups of 4
  // characters.
  EXPECT_EQ(sealed_of("empty").size(), 40u);
  EXPECT_EQ(**secrets::load_secret_in(d, "empty"), "");

  ASSERT_TRUE(secrets::delete_secret_in(d, "srv::ana"));
  EXPECT_FALSE(secrets::load_secret_in(d, "srv::ana")->has_value());
  EXPECT_TRUE(secrets::load_secret_in(d, "empty")->has_value());
  // The key stays after a deletion, as the entry that remains still needs it.
  EXPECT_EQ(test::list_dir(cfg.path()), (std::vector<std::string>{"credentials.json", "credkey"}));
}

TEST(Secrets, StoredTextsThatDoNotOpen) {
  test::ScopedConfigDir cfg;
  const auto& d = cfg.dirs();
  ASSERT_TRUE(secrets::save_secret_in(d, "a", "secret"));
  const std::string good = secrets::load_file(d)->credentials.at("a");
  // Writes a data file with a single entry, bypassing save_secret_in, so the stored text can be
  // anything while the key stays valid.
  const auto put = [&](const std::string& account, const std::string& sealed) {
    secrets::CredentialsFile f{1, {{account, sealed}}};
    test::write_raw(cfg / "credentials.json", json::pretty(f.to_json()));
  };
  // The rows go by how far a text gets: decoding, the length check, decryption. 12 bytes hold no
  // more than a nonce and count as truncated. 20 bytes pass the length check, though nonce and tag
  // together need 28, and fail in decryption.
  const std::pair<std::string, std::string> cases[] = {
      {"not base64!", "stored credential is not valid base64"},
      {"QUJDRA=x", "stored credential is not valid base64"},
      {"QR==", "stored credential is not valid base64"},  // non-zero unused bits
      {encoding::base64_encode(std::string(12, 'x')), "stored credential is truncated"},
      {encoding::base64_encode(std::string(20, 'x')), "stored credential could not be decrypted"},
  };
  for (const auto& [sealed, error] : cases) {
    put("a", sealed);
    EXPECT_EQ(secrets::load_secret_in(d, "a").error(), error) << sealed;
  }
  // A sealed text moved under another account does not open.
  put("b", good);
  // Key and sealed text are both intact here, so the failure shows that the account name is part
  // of what is authenticated.
  EXPECT_EQ(secrets::load_secret_in(d, "b").error(), "stored credential could not be decrypted");
}

TEST(Secrets, KeyFileProblems) {
  test::ScopedConfigDir cfg;
  const auto& d = cfg.dirs();
  ASSERT_TRUE(secrets::save_secret_in(d, "a", "v"));
  // One byte too few and one too many both fail, for loading and for saving. The file keeps its
  // wrong length, so a save does not put a new key in its place, which would leave the old entries
  // unreadable.
  for (std::size_t len : {31u, 33u}) {
    test::write_raw(cfg / "credkey", std::string(len, 'k'));
    EXPECT_EQ(secrets::load_secret_in(d, "a").error(), "credkey is malformed (expected 32 bytes)");
    EXPECT_EQ(secrets::save_secret_in(d, "b", "v").error(), "credkey is malformed (expected 32 bytes)");
    EXPECT_EQ(test::read_raw(cfg / "credkey").size(), len);
  }
  // An absent account answers none whatever the key file holds.
  EXPECT_FALSE(secrets::load_secret_in(d, "zzz")->has_value());
  // Unlike a malformed key, a missing one stops only the loading of an existing entry; a save goes
  // on.
  std::filesystem::remove(cfg / "credkey");
  EXPECT_EQ(secrets::load_secret_in(d, "a").error(), "credkey is missing");
  // A new key is made; the old entry then no longer opens.
  ASSERT_TRUE(secrets::save_secret_in(d, "b", "v"));
  EXPECT_EQ(secrets::load_secret_in(d, "a").error(), "stored credential could not be decrypted");
}

// The key file is never read through a link, and one readable by others goes back to owner-only.
TEST(Secrets, KeyFileIsNeverFollowedAndKeptPrivate) {
  // Each setup changes the key file after a first save, with elsewhere as a path in another folder
  // for a link to point at. A link is refused, while a mode that is too open is corrected.
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& key, const std::filesystem::path& elsewhere)> setup;
    bool refused;
  } cases[] = {
      {"link to the key",
       [](auto& key, auto& elsewhere) {
         std::filesystem::rename(key, elsewhere);
         std::filesystem::create_symlink(elsewhere, key);
       },
       true},
      {"dangling link",
       [](auto& key, auto& elsewhere) {
         std::filesystem::remove(key);
         std::filesystem::create_symlink(elsewhere, key);
       },
       true},
      {"readable by all", [](auto& key, auto&) { ::chmod(key.c_str(), 0644); }, false},
      {"readable by the group", [](auto& key, auto&) { ::chmod(key.c_str(), 0640); }, false},
  };
  for (const auto& c : cases) {
    test::ScopedConfigDir cfg;
    test::TempDir other;
    const auto& d = cfg.dirs();
    ASSERT_TRUE(secrets::save_secret_in(d, "a", "v"));
    c.setup(cfg / "credkey", other / "credkey");
    const auto loaded = secrets::load_secret_in(d, "a");
    if (c.refused) {
      // Loading and saving give the same refusal, and the link stays in place: a save must neither
      // follow it nor replace it. That holds for the dangling link too, which must not pass for a
      // missing key.
      const std::string refusal = (cfg / "credkey").string() + " is a symbolic link; refusing to read it";
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(loaded.error(), refusal) << c.name;
      EXPECT_EQ(secrets::save_secret_in(d, "b", "v").error(), refusal) << c.name;
      EXPECT_TRUE(std::filesystem::is_symlink(cfg / "credkey")) << c.name;
    } else {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
      EXPECT_EQ(**loaded, "v") << c.name;
      // No save has run since the mode was changed, so loading alone brings it back to 0600.
      EXPECT_EQ(test::mode_of(cfg / "credkey"), 0600u) << c.name;
    }
  }
}

// The version is checked before the account is looked up, so even deleting an account that is not
// there is refused. Rewriting the file could lose what the newer format holds.
TEST(Secrets, NewerDataFileIsLeftAlone) {
  test::ScopedConfigDir cfg;
  const std::string newer = R"({"formatVersion": 2, "credentials": {}})";
  test::write_raw(cfg / "credentials.json", newer);
  const std::string refusal = "credentials.json was written by a newer Tessary (format 2); update this program.";
  EXPECT_EQ(secrets::load_secret_in(cfg.dirs(), "a").error(), refusal);
  EXPECT_EQ(secrets::save_secret_in(cfg.dirs(), "a", "v").error(), refusal);
  EXPECT_EQ(secrets::delete_secret_in(cfg.dirs(), "a").error(), refusal);
  EXPECT_EQ(test::read_raw(cfg / "credentials.json"), newer);
}

// Equal bytes alone would not prove that nothing was written. A replacement arrives by renaming a
// temporary, which brings a new inode, so inode and modification time are compared as well.
TEST(Secrets, DeletingAnAbsentAccountWritesNothing) {
  test::ScopedConfigDir cfg;
  ASSERT_TRUE(secrets::save_secret_in(cfg.dirs(), "a", "v"));
  struct stat before {}, after {};
  ::stat((cfg / "credentials.json").c_str(), &before);
  const auto bytes = test::read_raw(cfg / "credentials.json");
  ASSERT_TRUE(secrets::delete_secret_in(cfg.dirs(), "other"));
  ::stat((cfg / "credentials.json").c_str(), &after);
  EXPECT_EQ(test::read_raw(cfg / "credentials.json"), bytes);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(Secrets, FilesystemThatCannotHoldOwnerOnlyFiles) {
  test::ScopedConfigDir cfg;
  // The probe makes the writer see mode 644 on the file it created. It outlasts this scope, so it
  // is reset before the assertions; a failed one returns early and would leave it on for later
  // tests.
  state_store::testing::set_mode_probe([](unsigned) { return 0644u; });
  auto r = secrets::save_secret_in(cfg.dirs(), "a", "v");
  state_store::testing::set_mode_probe(nullptr);
  ASSERT_FALSE(r);
  // The middle of the temporary's name is not known in advance, so the message is compared only
  // before and after it.
  EXPECT_TRUE(r.error().starts_with("could not write credentials.json: " + (cfg / "credentials.json.").string()))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(".tmp was created with mode 644; this filesystem cannot hold it owner-only"))
      << r.error();
  // The key stays; no temporary file and no data file remain.
  EXPECT_EQ(test::list_dir(cfg.path()), std::vector<std::string>{"credkey"});
}

// Four threads start on an empty folder, so each may find no key and try to make one. If a second
// key replaced the first, entries sealed with the first would not open; if updates of the data
// file overlapped, an entry would be lost. The loads would show either. Twenty rounds make it
// likelier to hit such a moment.
TEST(Secrets, ConcurrentFirstSavesShareOneKey) {
  for (int round = 0; round < 20; ++round) {
    test::ScopedConfigDir cfg;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] { ASSERT_TRUE(secrets::save_secret_in(cfg.dirs(), "acct" + std::to_string(t), "v")); });
    }
    // The threads use cfg by reference, so they must end before the loads and before cfg is
    // destroyed.
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(**secrets::load_secret_in(cfg.dirs(), "acct" + std::to_string(t)), "v");
  }
}

}  // namespace
}  // namespace tessary
