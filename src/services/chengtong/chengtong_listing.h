#pragma once
// Chengtong: reading a folder's listing table. Each page of the table is an
// answer {"aaData":[[<checkbox>,<name cell>,<size>,<date>],...],
// "iTotalRecords":N}; the name cell is HTML that links a file or opens a
// sub-folder.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::chengtong {

struct ListingRow {
  bool folder = false;
  std::string name;  // the name cell's text
  std::string sizeText;
  // A file: the share path kind ("f" or "file") and key of its link.
  std::string filePath, fileKey;
  // A sub-folder: its id and folder key.
  std::string folderId, folderKey;
};

struct ListingPage {
  std::vector<ListingRow> rows;  // the rows this build reads
  std::size_t rowCount = 0;      // every row of the page, read or not
  std::optional<std::uint64_t> total;
};

// The page of a listing answer; nullopt when the answer holds no table.
std::optional<ListingPage> ReadListingPage(const nlohmann::json& answer);

// One row's name cell: a file link (href="#/f/<key>") or a sub-folder call
// (load_subdir(<id>,'<key>')); nullopt for anything else.
std::optional<ListingRow> ReadNameCell(std::string_view cell);

// The text of an HTML fragment: tags dropped, the common entities decoded,
// runs of white space made one blank, trimmed.
std::string CellText(std::string_view html);

}  // namespace morvane::chengtong
