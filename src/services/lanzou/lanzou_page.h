#pragma once
// Reading Lanzou's pages: every rule that takes a value out of a page lives
// here, one reader per page. Readers take pages whose comments are gone
// (RemoveComments), work on UTF-8 as served and never fetch anything.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::lanzou {

// One field of a form a page's script posts; value is empty (nullopt) when
// the script computes it (the code a person types, a page counter).
struct FormField {
  std::string key;
  std::optional<std::string> value;
};

// What a script posts: the endpoint as the script names it, relative to the
// page's origin and without a leading "/", and its data object's fields in
// their order, variables resolved.
struct ScriptForm {
  std::string endpoint;
  std::vector<FormField> fields;

  bool Has(std::string_view key) const;
  // The field's value; empty when the field is missing or computed.
  std::string Value(std::string_view key) const;
};

enum class SharePageKind {
  kUnknown,   // none of the shapes below
  kGone,      // cancelled or deleted
  kPassword,  // a file behind a code form
  kFolder,
  kFile,
};

struct SharePage {
  SharePageKind kind = SharePageKind::kUnknown;
  std::string goneMessage;   // kGone: the service's own words
  std::string name;          // file pages: "" when the page names none
  std::string sizeText;      // as the page writes it ("49.8 M")
  std::string framePath;     // kFile: "/fn?…"
  ScriptForm passwordForm;   // kPassword: what down_p() posts
  bool asksForCode = false;  // kFolder: the folder has a code form
};

SharePage ReadSharePage(std::string_view page);

struct FramePage {
  // "ajaxm.php?file=<digits>" or "ajaxfile.php?file=<digits>"; empty when the
  // script posts elsewhere (a frame of the legacy shape, or an unknown one).
  std::string endpoint;
  std::optional<std::string> wpSign;    // var wp_sign = '…'
  std::optional<std::string> ajaxdata;  // var ajaxdata = '…'
  std::string websign;                  // the data object's 'websign', or ""
};

FramePage ReadFramePage(std::string_view page);

// A folder inside a folder, as its page links it.
struct SubfolderLink {
  std::string name;
  std::string path;  // on the share's own origin, starting with "/"
};

struct FolderPage {
  ScriptForm form;  // what the listing script posts to filemoreajax.php
  std::vector<SubfolderLink> subfolders;
};

FolderPage ReadFolderPage(std::string_view page);

// The download host's "verify and download" page.
struct VerifyPage {
  bool recognised = false;  // the page has the verify page's markers
  std::string file;         // 'file':'…' of the posted data
  std::string sign;         // 'sign':'…'
};

VerifyPage ReadVerifyPage(std::string_view page);

}  // namespace morvane::lanzou
