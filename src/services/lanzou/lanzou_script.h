#pragma once
// Values in the pages' scripts: the literals assigned to variables and the
// data objects the scripts post ({'key':value, ...}), read without running
// anything. The pages rename their variables often; the values stay.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::lanzou {

// One value of a data object as written: a literal, a variable's name, or an
// expression (anything else, up to the next "," or "}" outside brackets).
struct DataValue {
  enum class Kind { kLiteral, kVariable, kExpression } kind = Kind::kExpression;
  std::string text;  // the literal's value, the variable's name or the expression
};

using DataEntries = std::vector<std::pair<std::string, DataValue>>;

// The entries of the data object whose "{" ends just before at. The data
// objects of these pages are flat and small; a bound keeps a hostile page
// from making one large.
DataEntries DataObjectAt(std::string_view script, std::size_t at);

// A literal as written, a variable's value in script; nullopt for an
// expression or a variable the script assigns no literal.
std::optional<std::string> ResolveValue(const DataValue& value, std::string_view script);

// The last literal assigned to the variable name in script ("var name = '…'"
// or "name = 12"); nullopt when the script assigns it none.
std::optional<std::string> VariableValue(std::string_view script, std::string_view name);

bool IsIdentifierChar(char c);

}  // namespace morvane::lanzou
