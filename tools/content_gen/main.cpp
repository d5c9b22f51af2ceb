// SPDX-License-Identifier: MIT
// Build-time generator: turns one content unit (a folder with unit.txt) into
// one C++ source file holding its Screens as static read-only data, laid out
// in storage order: the menu, the page tables of the articles in item order,
// the pages of each article in reading order, then the single Screens.
//
// Usage: wq_content_gen UNIT_FOLDER OUTPUT.cpp
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "authoring/source_files.hpp"

namespace {

using namespace wq;

struct Blob {
  std::string member;  // member name in the unit's data struct
  std::string bytes;
};

// A C++ string literal for arbitrary bytes, split into lines; octal escapes
// always take three digits, so no escape runs into the next character.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  int on_line = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127 && b != '"' && b != '\\' && b != '?') {
      out += c;
      on_line += 1;
    } else {
      char esc[8];
      static_cast<void>(std::snprintf(esc, sizeof esc, "\\%03o", b));
      out += esc;
      on_line += 4;
    }
    if (b == '\n' || on_line >= 76) {
      out += "\"\n    \"";
      on_line = 0;
    }
  }
  return out + "\"";
}

std::string member_for(const std::string& prefix, const std::string& key) {
  std::string m = prefix;
  for (const char c : key) m += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return m;
}

int fail(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

struct Table {
  std::string member;
  std::vector<std::string> page_members;
};

// A unit's Screens in storage order.
struct UnitScreens {
  std::vector<Blob> menus, pages, singles, named;
  std::vector<Table> tables;  // one per article, in entry order
  bool has_items = false;
};

// Reads one Screen file of the unit; false with error set on a fault.
bool load(const std::string& folder, const std::string& relative, std::string& bytes,
          SourceError& error) {
  const auto loaded = load_screen_file(folder + "/" + relative, error);
  if (!loaded) return false;
  bytes = *loaded;
  if (bytes.find('\0') != std::string::npos) {
    error = {folder + "/" + relative, 0, 0, "holds a NUL byte, which would cut the Screen short"};
    return false;
  }
  return true;
}

// Reads every Screen the manifest names; false with error set on a fault.
bool gather(const Manifest& manifest, UnitScreens& u, SourceError& error) {
  const std::string& folder = manifest.folder;
  const auto fault = [&](const std::string& file, const std::string& message) {
    error = {file, 0, 0, message};
    return false;
  };
  for (const ManifestEntry& e : manifest.entries) {
    if (e.kind == EntryKind::section) {
      Blob b{"menu", {}};
      if (!load(folder, e.path, b.bytes, error)) return false;
      u.menus.push_back(std::move(b));
    } else if (e.kind == EntryKind::article || e.kind == EntryKind::front_article) {
      Table t{member_for("table_", e.key), {}};
      for (std::size_t i = 0; i < e.files.size(); ++i) {
        Blob b{member_for("page_", e.key) + "_" + std::to_string(i + 1), {}};
        if (!load(folder, e.files[i], b.bytes, error)) return false;
        t.page_members.push_back(b.member);
        u.pages.push_back(std::move(b));
      }
      if (t.page_members.size() > 32767) return fault(folder, "too many pages in " + e.key);
      u.tables.push_back(std::move(t));
    } else if (e.kind == EntryKind::screen) {
      Blob b{member_for("screen_", e.key), {}};
      if (!load(folder, e.path, b.bytes, error)) return false;
      u.singles.push_back(std::move(b));
    } else if (e.kind == EntryKind::named) {
      // Named Screens stand alone, so the catalogue takes their addresses as
      // constants.
      Blob b{e.key, {}};
      if (!load(folder, e.path, b.bytes, error)) return false;
      u.named.push_back(std::move(b));
    }
  }
  u.has_items = std::any_of(manifest.entries.begin(), manifest.entries.end(), [](auto& e) {
    return e.kind == EntryKind::article || e.kind == EntryKind::screen ||
           e.kind == EntryKind::nested;
  });
  const std::string manifest_file = folder + "/unit.txt";
  if (u.menus.size() > 1) return fault(manifest_file, "more than one section");
  if (u.has_items && u.menus.empty()) return fault(manifest_file, "items but no section");
  return true;
}

std::string array_of(const Blob& b) {
  return "char " + b.member + "[" + std::to_string(b.bytes.size() + 1) + "]";
}

// The unit's data struct: the menu, the page tables, the pages, the singles.
std::string emit_data(const UnitScreens& u) {
  if (u.menus.empty() && u.tables.empty() && u.singles.empty()) return "";
  std::string out = "struct UnitData {\n";
  for (const Blob& b : u.menus) out += "  " + array_of(b) + ";\n";
  for (const Table& t : u.tables) {
    out += "  PageTable<" + std::to_string(t.page_members.size()) + "> " + t.member + ";\n";
  }
  for (const Blob& b : u.pages) out += "  " + array_of(b) + ";\n";
  for (const Blob& b : u.singles) out += "  " + array_of(b) + ";\n";
  out += "};\n\nconstinit const UnitData unit_data = {\n";
  for (const Blob& b : u.menus) out += "    " + literal(b.bytes) + ",\n";
  for (const Table& t : u.tables) {
    out += "    {{";
    for (const std::string& p : t.page_members) out += "unit_data." + p + ", ";
    out += "}, " + std::to_string(t.page_members.size()) + "},\n";
  }
  for (const Blob& b : u.pages) out += "    " + literal(b.bytes) + ",\n";
  for (const Blob& b : u.singles) out += "    " + literal(b.bytes) + ",\n";
  return out + "};\n\n";
}

// The C++ source of one unit.
std::string emit(const Manifest& manifest, const UnitScreens& u) {
  std::string out;
  out += "// Generated from the content unit '" + manifest.unit + "' by wq_content_gen.\n";
  out += "// Edit the files of content/" + manifest.unit + "/, not this file.\n";
  out += "#include \"content/types.hpp\"\n\nnamespace wq::content {\n";
  // Sections of other units that items here open.
  for (const ManifestEntry& e : manifest.entries) {
    if (e.kind == EntryKind::nested) out += "extern const Section section_" + e.path + ";\n";
  }
  out += "namespace {\n\n";
  out += emit_data(u);
  // The Articles of this unit, then its item table.
  std::size_t table = 0;
  std::map<std::string, std::string> article_of_key;
  std::string exported;  // definitions other units and the catalogue refer to
  for (const ManifestEntry& e : manifest.entries) {
    if (e.kind != EntryKind::article && e.kind != EntryKind::front_article) continue;
    const Table& t = u.tables[table++];
    const std::string definition =
        "{unit_data." + t.member + ".pages, " + std::to_string(t.page_members.size()) + "};\n";
    if (e.kind == EntryKind::article) {
      article_of_key[e.key] = member_for("article_", e.key);
      out += "constinit const Article " + article_of_key[e.key] + definition;
    } else {
      exported += "extern const Article article_" + e.key + ";\n";
      exported += "constinit const Article article_" + e.key + definition;
    }
  }
  if (u.has_items) {
    out += "\nconstinit const SectionItem items[] = {\n";
    for (const ManifestEntry& e : manifest.entries) {
      const std::string key = "    {'" + e.key + "', ItemKind::";
      if (e.kind == EntryKind::article) {
        out += key + "paged_article, {.article = &" + article_of_key[e.key] + "}},\n";
      } else if (e.kind == EntryKind::screen) {
        out +=
            key + "single_screen, {.screen = unit_data." + member_for("screen_", e.key) + "}},\n";
      } else if (e.kind == EntryKind::nested) {
        out += key + "nested_section, {.section = &section_" + e.path + "}},\n";
      }
    }
    out += "};\n";
  }
  out += "\n}  // namespace\n\n" + exported;
  for (const ManifestEntry& e : manifest.entries) {
    if (e.kind != EntryKind::section) continue;
    out += "extern const Section section_" + e.key + ";\n";
    out += "constinit const Section section_" + e.key + "{unit_data.menu, items};\n";
  }
  for (const Blob& b : u.named) {
    out += "extern const char " + b.member + "[];\n";
    out += "constinit const " + array_of(b) + " =\n    " + literal(b.bytes) + ";\n";
  }
  return out + "\n}  // namespace wq::content\n";
}

// Writes only when the text changed, so an unchanged unit is not recompiled.
bool write_if_changed(const std::string& path, const std::string& text) {
  const auto old = read_file(path);
  if (old && *old == text) return true;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: wq_content_gen UNIT_FOLDER OUTPUT.cpp");
  SourceError error;
  const auto manifest = read_manifest(argv[1], error);
  if (!manifest) return fail(describe(error));
  UnitScreens screens;
  if (!gather(*manifest, screens, error)) return fail(describe(error));
  if (!write_if_changed(argv[2], emit(*manifest, screens))) {
    return fail(std::string(argv[2]) + ": cannot be written");
  }
  return 0;
}
