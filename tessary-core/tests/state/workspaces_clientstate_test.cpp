/*
 * Pins down how the workspace list and the per-scope client state are read from and written to
 * JSON files. Tests write raw text where the loader will look and compare the loaded value or the
 * exact error, or they save and compare the bytes. The workspace list lives in one fixed file,
 * while changelists and synced manifests go to files named by the digest of a prefixed key. Load
 * and save add that prefix themselves, so a test that needs the raw file must build the full key.
 */
#include <gtest/gtest.h>

#include "state/config.hpp"
#include "state/crypto.hpp"
#include "state/state_store.hpp"
#include "test_support.hpp"

namespace tessary {
namespace {

using config::Changelist;
using config::WorkspacesFile;

TEST(WorkspacesFile, DefaultSaveAndOrder) {
  test::ScopedConfigDir cfg;
  auto ws = WorkspacesFile::load(cfg.dirs());
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->format_version, 1u);
  EXPECT_FALSE(ws->active_project);
  ASSERT_TRUE(ws->save(cfg.dirs()));
  EXPECT_EQ(test::read_raw(cfg / "workspaces.json"),
            "{\n  \"formatVersion\": 1,\n  \"activeProject\": null,\n  \"workspaces\": {}\n}");

  ws->workspaces["b"] = {"Beta", "/w/b"};
  ws->workspaces["a"] = {"Alpha", "/w/a"};
  ws->active_project = "a";
  ASSERT_TRUE(ws->save(cfg.dirs()));
  // The compact text keeps the member order of the saved file and drops the whitespace. Workspaces
  // come out by key, a before b, though b was inserted first.
  EXPECT_EQ(ws->to_compact(),
            R"({"formatVersion":1,"activeProject":"a","workspaces":{"a":{"name":"Alpha","folder":"/w/a"},)"
            R"("b":{"name":"Beta","folder":"/w/b"}}})");
  auto again = WorkspacesFile::load(cfg.dirs());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->workspaces, ws->workspaces);
  EXPECT_EQ(again->active_project, "a");
}

TEST(WorkspacesFile, ReadCases) {
  test::ScopedConfigDir cfg;
  // An empty second string means the text must load. The object form may leave out activeProject
  // and may carry unknown members such as x, while the array form is read by position and needs
  // all three elements. Workspace entries can take either form too, with both fields required.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"formatVersion": 1, "workspaces": {}})", ""},
      {R"({"formatVersion": 1, "activeProject": null, "workspaces": {}})", ""},
      {R"({"formatVersion": 1, "activeProject": 7, "workspaces": {}})", "invalid type: integer `7`, expected a string"},
      {R"({"formatVersion": 1})", "missing field `workspaces`"},
      {R"({"workspaces": {}})", "missing field `formatVersion`"},
      {R"({"formatVersion": 2, "workspaces": {}})",
       "workspaces.json was written by a newer Tessary (format 2); update this program."},
      {R"([1, "p", {"p": ["N", "/f"]}])", ""},
      {R"([1, "p"])", "invalid length 2, expected struct WorkspacesFile with 3 elements"},
      {R"({"formatVersion": 1, "workspaces": {"p": {"name": "N", "folder": "/f", "x": 1}}})", ""},
      {R"({"formatVersion": 1, "workspaces": {"p": {"name": "N"}}})", "missing field `folder`"},
      {R"({"formatVersion": 1, "workspaces": {"p": ["N"]}})", "invalid length 1, expected struct WorkspaceEntry with 2 elements"},
      {R"({"formatVersion": 1, "workspaces": {"p": 3}})", "invalid type: integer `3`, expected struct WorkspaceEntry"},
      {R"("text")", "invalid type: string \"text\", expected struct WorkspacesFile"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    test::write_raw(cfg / "workspaces.json", text);
    auto r = WorkspacesFile::load(cfg.dirs());
    if (*error == '\0') {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), error);
    }
  }
}

TEST(WorkspacesFile, VersionZeroIsKept) {
  test::ScopedConfigDir cfg;
  test::write_raw(cfg / "workspaces.json", R"({"formatVersion": 0, "workspaces": {}})");
  auto ws = WorkspacesFile::load(cfg.dirs());
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->save(cfg.dirs()));
  // The 22 characters compared end right after the version digit: 2 for brace and newline, 2
  // spaces, 15 for the quoted name, 2 for colon and space, 1 for the digit. Saving keeps the
  // loaded 0 and does not raise it to 1.
  EXPECT_EQ(test::read_raw(cfg / "workspaces.json").substr(0, 22), "{\n  \"formatVersion\": 0");
}

TEST(ClientState, KeysNameFilesByDigest) {
  test::ScopedConfigDir cfg;
  EXPECT_EQ(state_store::state_file_path(cfg.dirs(), "changelist::p::Ana::/w"),
            cfg / "client-state" / (crypto::sha256_hex("changelist::p::Ana::/w") + ".json"));
  // The key is hashed as it stands, so user names that differ only in case get separate files.
  EXPECT_NE(state_store::state_file_path(cfg.dirs(), "changelist::p::Ana::/w"),
            state_store::state_file_path(cfg.dirs(), "changelist::p::ana::/w"));
}

TEST(ClientState, ChangelistRoundTripAndSets) {
  test::ScopedConfigDir cfg;
  EXPECT_EQ(*config::load_changelist(cfg.dirs(), "p::u::/w"), Changelist{});
  const auto path = state_store::state_file_path(cfg.dirs(), "changelist::p::u::/w");
  // The lists are read as sets, so b, a, b becomes a, b. Saving then writes them sorted and drops
  // the unknown member x.
  test::write_raw(path, R"({"formatVersion": 1, "add": ["b", "a", "b"], "del": [], "delFolders": ["d"], "x": 0})");
  auto cl = config::load_changelist(cfg.dirs(), "p::u::/w");
  ASSERT_TRUE(cl) << cl.error();
  EXPECT_EQ(cl->add, (std::set<std::string>{"a", "b"}));
  ASSERT_TRUE(config::save_changelist(cfg.dirs(), "p::u::/w", *cl));
  EXPECT_EQ(test::read_raw(path),
            "{\n  \"formatVersion\": 1,\n  \"add\": [\n    \"a\",\n    \"b\"\n  ],\n  \"del\": [],\n"
            "  \"delFolders\": [\n    \"d\"\n  ]\n}");
  // A different user name (by case) is a different record.
  EXPECT_TRUE(config::load_changelist(cfg.dirs(), "p::U::/w")->add.empty());
}

TEST(ClientState, ChangelistReadErrors) {
  test::ScopedConfigDir cfg;
  const auto path = state_store::state_file_path(cfg.dirs(), "changelist::s");
  // Unlike the workspace list, a changelist has no array form. 4294967296 is 2^32, one past the
  // u32 range, yet it is reported as a newer format with its full value, whereas -1 and 1.5 are
  // refused as not being u32. Version 0 loads.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1, [], [], []])", "invalid type: sequence, expected struct ChangelistFile"},
      {R"({"formatVersion": 2, "add": [], "del": [], "delFolders": []})",
       "changelist was written by a newer Tessary (format 2); update this program."},
      {R"({"formatVersion": 4294967296, "add": [], "del": [], "delFolders": []})",
       "changelist was written by a newer Tessary (format 4294967296); update this program."},
      {R"({"formatVersion": -1, "add": [], "del": [], "delFolders": []})", "invalid value: integer `-1`, expected u32"},
      {R"({"formatVersion": 1.5, "add": [], "del": [], "delFolders": []})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"formatVersion": 1, "add": [], "del": []})", "missing field `delFolders`"},
      {R"({"formatVersion": 0, "add": [], "del": [], "delFolders": []})", ""},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    test::write_raw(path, text);
    auto r = config::load_changelist(cfg.dirs(), "s");
    if (*error == '\0') {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), error);
    }
  }
  // Saving replaces a newer file.
  test::write_raw(path, R"({"formatVersion": 9})");
  ASSERT_TRUE(config::save_changelist(cfg.dirs(), "s", {}));
  EXPECT_TRUE(config::load_changelist(cfg.dirs(), "s"));
}

TEST(ClientState, Manifest) {
  test::ScopedConfigDir cfg;
  EXPECT_TRUE(config::load_manifest(cfg.dirs(), "s")->empty());
  ASSERT_TRUE(config::save_manifest(cfg.dirs(), "s", {}));
  const auto path = state_store::state_file_path(cfg.dirs(), "synced::s");
  // The manifest is a bare map from names to texts or null: no formatVersion and no indentation,
  // unlike the changelist.
  EXPECT_EQ(test::read_raw(path), "{}");

  config::SyncedManifest m{{"b.txt", "ab"}, {"a.txt", std::nullopt}};
  ASSERT_TRUE(config::save_manifest(cfg.dirs(), "s", m));
  EXPECT_EQ(test::read_raw(path), R"({"a.txt":null,"b.txt":"ab"})");
  EXPECT_EQ(*config::load_manifest(cfg.dirs(), "s"), m);

  // Names the writer must escape come out as the generic writer has them.
  config::SyncedManifest odd{{"q\"uo\\te\x01\x7f/\xc3\xa9\t", "h\n"}, {"bad\xff", std::nullopt}, {"", ""}};
  ASSERT_TRUE(config::save_manifest(cfg.dirs(), "s", odd));
  json::Value generic = json::Value::object();
  // The expected text comes from the generic writer, so the escaping rules are not spelled out
  // here. The names cover a quote, a backslash, control characters, a two-byte character and a
  // byte that is not valid UTF-8.
  for (const auto& [p, h] : odd) generic[p] = h ? json::Value(h->text()) : json::Value(nullptr);
  EXPECT_EQ(test::read_raw(path), json::compact(generic));

  // This text and the next differ by one space only and must fail in the same words, whichever way
  // the reader takes the compact form.
  test::write_raw(path, R"({"a": 5})");
  EXPECT_EQ(config::load_manifest(cfg.dirs(), "s").error(), "invalid type: integer `5`, expected a string");
  test::write_raw(path, R"({"a":5})");  // compact, as written, but no text
  EXPECT_EQ(config::load_manifest(cfg.dirs(), "s").error(), "invalid type: integer `5`, expected a string");
  // When reading, a single invalid UTF-8 byte refuses the whole manifest, not just the name that
  // holds it.
  test::write_raw(path, "{\"a\xff\":null}");
  EXPECT_EQ(config::load_manifest(cfg.dirs(), "s").error(), "stream did not contain valid UTF-8");
  test::write_raw(path, R"({"a":nul})");
  EXPECT_FALSE(config::load_manifest(cfg.dirs(), "s"));
}

}  // namespace
}  // namespace tessary
