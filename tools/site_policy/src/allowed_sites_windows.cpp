/*
 * Writes the browsers' allowed-site lists and one Firefox root-trust value into HKEY_LOCAL_MACHINE
 * through the 64-bit registry view, and keeps a record key of which entries were written here.
 * set_allowed_sites reads that record. For each list from lists_wanted it reads the numbered
 * values, applies what plan_list_change says to delete, renumber and add, and writes the entries
 * of ours that remain back into the record. set_firefox_machine_roots does the same for a single
 * REG_DWORD, guided by plan_owned_value. Keys emptied by deletions are removed upward by
 * prune_empty_keys, and any registry failure throws std::runtime_error.
 */
#include "allowed_sites_windows.hpp"

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "browser_policies.hpp"
#include "firefox_policies.hpp"
#include "numbered_list.hpp"
#include "owned_value.hpp"
#include "platform/windows_text.hpp"
#include "site_origin.hpp"

namespace site_policy {

namespace {

// The 64-bit view whichever way the program is built: the browsers read it.
constexpr REGSAM view = KEY_WOW64_64KEY;

// Throws with the caller's description followed by the system's message for the status; it never
// returns.
[[noreturn]] void fail(const std::string& what, LSTATUS status) {
  throw std::runtime_error(what + ": " + platform::windows_error_text(static_cast<DWORD>(status)));
}

// Deleter that lets Key close its handle on scope exit; reset() is used below to close a key
// before it or its parents are deleted.
struct KeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::string name_of(std::wstring_view path) {
  return "HKLM\\" + platform::narrow(path);
}

// An absent path gives an empty Key, so callers can skip a key that was never made; any other
// error throws.
Key open_key(const std::wstring& path, REGSAM access) {
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | view, &key);
  if (status == ERROR_FILE_NOT_FOUND) return nullptr;
  if (status != ERROR_SUCCESS) fail("cannot open " + name_of(path), status);
  return Key(key);
}

// Opens the key, creating any missing keys along the path, with both read and write access.
Key create_key(const std::wstring& path) {
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                     KEY_READ | KEY_WRITE | view, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) fail("cannot create " + name_of(path), status);
  return Key(key);
}

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Every value of the key, by name. Names and values are bounded by the
// registry itself (16383 characters, and the key's size).
std::vector<std::pair<std::wstring, RawValue>> values_of(HKEY key, const std::wstring& path) {
  // The longest name and data sizes are read once, so each buffer below fits every value; the
  // reported name length leaves out the terminating NUL, hence the +1.
  DWORD count = 0, longest_name = 0, longest_data = 0;
  LSTATUS status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      &count, &longest_name, &longest_data, nullptr, nullptr);
  if (status != ERROR_SUCCESS) fail("cannot read " + name_of(path), status);
  std::vector<std::pair<std::wstring, RawValue>> values;
  for (DWORD i = 0; i < count; ++i) {
    std::wstring name(longest_name + 1, L'\0');
    DWORD name_length = longest_name + 1;
    RawValue value;
    value.bytes.resize(longest_data);
    DWORD data_length = longest_data;
    status = ::RegEnumValueW(key, i, name.data(), &name_length, nullptr, &value.type,
                             value.bytes.data(), &data_length);
    // If fewer values turn up than were counted, the list just ends there.
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) fail("cannot read " + name_of(path), status);
    // Both lengths come back as the real sizes, the name's without its NUL, so the buffers shrink
    // to fit.
    name.resize(name_length);
    value.bytes.resize(data_length);
    values.emplace_back(std::move(name), std::move(value));
  }
  return values;
}

// Only plain decimal names are list positions: "1" gives 1 and "12" gives 12, while "", "01", "1a"
// and names of more than nine digits give nothing; nine digits always fit in unsigned.
std::optional<unsigned> list_number(const std::wstring& name) {
  if (name.empty() || name.size() > 9 || name[0] == L'0') return std::nullopt;
  unsigned number = 0;
  for (wchar_t c : name) {
    if (c < L'0' || c > L'9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - L'0');
  }
  return number;
}

// Reads the bytes as UTF-16 and drops the trailing NULs, so a stored "a" with its terminator reads
// back as "a"; an odd last byte is ignored.
std::wstring text_of(const RawValue& value) {
  std::wstring text(reinterpret_cast<const wchar_t*>(value.bytes.data()),
                    value.bytes.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// The bytes include the terminating NUL that string values are stored with.
std::vector<BYTE> bytes_of(const std::wstring& text) {
  const BYTE* begin = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(begin, begin + (text.size() + 1) * sizeof(wchar_t));
}

void set_value(HKEY key, const std::wstring& path, const std::wstring& name, DWORD type,
               const std::vector<BYTE>& bytes) {
  LSTATUS status =
      ::RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  if (status != ERROR_SUCCESS) fail("cannot write " + name_of(path + L"\\" + name), status);
}

void delete_value(HKEY key, const std::wstring& path, const std::wstring& name) {
  LSTATUS status = ::RegDeleteValueW(key, name.c_str());
  // A value that is already gone counts as deleted.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    fail("cannot delete " + name_of(path + L"\\" + name), status);
  }
}

bool is_empty(HKEY key, const std::wstring& path) {
  DWORD subkeys = 0, values = 0;
  LSTATUS status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                      &values, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) fail("cannot read " + name_of(path), status);
  return subkeys == 0 && values == 0;
}

// Deletes path and then each parent in turn while they are empty, down to
// (not including) stop: keys left with nothing in them hold no policy.
void prune_empty_keys(std::wstring path, std::wstring_view stop) {
  // The prefix check keeps the walk inside stop: with stop SOFTWARE\Policies and path
  // SOFTWARE\Policies\A\B, B is deleted, then A if it is now empty, and Policies is kept.
  while (path.size() > stop.size() && path.starts_with(stop)) {
    Key key = open_key(path, KEY_READ);
    // A missing key, or one still holding values or subkeys, ends the walk.
    if (!key) return;
    if (!is_empty(key.get(), path)) return;
    // The handle is closed before the key is deleted.
    key.reset();
    LSTATUS status = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      fail("cannot delete " + name_of(path), status);
    }
    // Steps up to the parent by cutting the path at its last backslash.
    path.resize(path.rfind(L'\\'));
  }
}

// Splits a REG_MULTI_SZ into its strings and skips the empty pieces, such as the one the closing
// double NUL makes; any other type reads as no entries.
std::vector<std::string> multi_string_of(const RawValue& value) {
  std::vector<std::string> texts;
  if (value.type != REG_MULTI_SZ) return texts;
  std::wstring all(reinterpret_cast<const wchar_t*>(value.bytes.data()),
                   value.bytes.size() / sizeof(wchar_t));
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(L'\0', start);
    if (end == std::wstring::npos) end = all.size();
    if (end > start) texts.push_back(platform::narrow(all.substr(start, end - start)));
    start = end + 1;
  }
  return texts;
}

// Each string gets its own NUL and the whole list one more, giving the double-NUL ending; an empty
// list becomes a single NUL.
std::vector<BYTE> multi_string_bytes(const std::vector<std::string>& texts) {
  std::wstring all;
  for (const std::string& text : texts) all += platform::widen(text) + L'\0';
  all += L'\0';
  const BYTE* begin = reinterpret_cast<const BYTE*>(all.data());
  return std::vector<BYTE>(begin, begin + all.size() * sizeof(wchar_t));
}

// One list key brought to wanted; returns the entries of ours it holds after.
std::vector<std::string> change_list(const std::wstring& path, const std::vector<std::string>& ours,
                                     const std::vector<std::string>& wanted,
                                     AllowedSitesOutcome& outcome) {
  // An empty wanted list never creates the key: if the key is absent, there is nothing of ours to
  // take out.
  Key key = wanted.empty() ? open_key(path, KEY_READ | KEY_WRITE) : create_key(path);
  if (!key) return {};
  std::map<unsigned, RawValue> numbered;
  NumberedEntries entries;
  for (auto& [name, value] : values_of(key.get(), path)) {
    auto number = list_number(name);
    // Values not named by a list number belong to others and are left untouched.
    if (!number) continue;
    // A value that is not a string is entered as nullopt: its number is taken, but it holds no
    // text to compare.
    entries[*number] = value.type == REG_SZ || value.type == REG_EXPAND_SZ
                           ? std::optional<std::string>(platform::narrow(text_of(value)))
                           : std::nullopt;
    numbered[*number] = std::move(value);
  }
  ListChange change = plan_list_change(entries, ours, wanted);
  for (unsigned number : change.deletions) {
    delete_value(key.get(), path, std::to_wstring(number));
    ++outcome.removed;
  }
  // A move writes the value under its new number, keeping its type and bytes, before deleting the
  // old one, and files it under the new number so a later move from that number finds it.
  for (auto [from, to] : change.moves) {
    const RawValue& value = numbered.at(from);
    set_value(key.get(), path, std::to_wstring(to), value.type, value.bytes);
    delete_value(key.get(), path, std::to_wstring(from));
    numbered[to] = value;
  }
  for (const auto& [number, origin] : change.additions) {
    set_value(key.get(), path, std::to_wstring(number), REG_SZ, bytes_of(platform::widen(origin)));
    ++outcome.added;
  }
  key.reset();
  // Only a list we took entries out of may be left empty by us.
  if (!change.deletions.empty()) prune_empty_keys(path, L"SOFTWARE\\Policies");
  return change.ours;
}

// The DWORD's bytes in memory order, the layout REG_DWORD is stored in on this platform.
std::vector<BYTE> dword_bytes(DWORD number) {
  const BYTE* begin = reinterpret_cast<const BYTE*>(&number);
  return std::vector<BYTE>(begin, begin + sizeof number);
}

// Every list and the entries of ours it should hold: each Chromium-family
// browser's two lists of origins, and Firefox's list of their host names.
std::vector<std::pair<std::wstring, std::vector<std::string>>> lists_wanted(
    const std::vector<std::string>& origins) {
  std::vector<std::pair<std::wstring, std::vector<std::string>>> lists;
  // With three browsers and two policies this makes six lists of origins; the Firefox host list
  // brings the total to seven.
  for (const Browser& browser : browsers) {
    for (std::string_view policy : allowed_site_policies) {
      lists.emplace_back(
          platform::widen(browser.windows_policy_key) + L"\\" + platform::widen(policy), origins);
    }
  }
  lists.emplace_back(firefox_skip_domains_key(), origin_hosts(origins));
  return lists;
}

}  // namespace

std::wstring firefox_skip_domains_key() {
  return platform::widen(firefox_windows_policy_key) + L"\\LocalNetworkAccess\\SkipDomains";
}

AllowedSitesOutcome set_allowed_sites(const std::vector<std::string>& wanted) {
  const std::wstring record_path = allowed_sites_record_key;
  AllowedSitesOutcome outcome;
  // With nothing wanted, the record is only opened; if it is absent, nothing of ours is known and
  // no entry is removed.
  Key record =
      wanted.empty() ? open_key(record_path, KEY_READ | KEY_WRITE) : create_key(record_path);
  std::map<std::wstring, std::vector<std::string>> recorded;
  if (record) {
    for (auto& [name, value] : values_of(record.get(), record_path)) {
      // Record values are named by the full list path; one that is not a REG_MULTI_SZ reads as no
      // entries of ours.
      recorded[name] = multi_string_of(value);
    }
  }
  for (const auto& [path, entries] : lists_wanted(wanted)) {
    // recorded[path] gives an empty list for a list never recorded before.
    std::vector<std::string> ours = change_list(path, recorded[path], entries, outcome);
    // The record is written after each list, so that a failure half-way still knows
    // every entry of ours already written.
    if (!record) continue;
    // A list left with none of ours loses its record value rather than keeping an empty one.
    if (ours.empty()) {
      delete_value(record.get(), record_path, path);
    } else {
      set_value(record.get(), record_path, path, REG_MULTI_SZ, multi_string_bytes(ours));
    }
  }
  if (record) {
    record.reset();
    // After every list is done, the record key and its empty parents below SOFTWARE go if nothing
    // remains in them.
    prune_empty_keys(record_path, L"SOFTWARE");
  }
  return outcome;
}

std::wstring firefox_machine_roots_value() {
  return platform::widen(firefox_windows_policy_key) + L"\\Certificates\\ImportEnterpriseRoots";
}

bool set_firefox_machine_roots(bool wanted) {
  const std::wstring record_path = allowed_sites_record_key;
  const std::wstring value_path = firefox_machine_roots_value();
  // Splits the full value path at its last backslash into the key and the value name.
  const std::wstring key_path = value_path.substr(0, value_path.rfind(L'\\'));
  const std::wstring name = value_path.substr(value_path.rfind(L'\\') + 1);
  constexpr DWORD on = 1;

  // The record is only created when the value is wanted, so turning it off never leaves a new,
  // empty record.
  Key record = wanted ? create_key(record_path) : open_key(record_path, KEY_READ | KEY_WRITE);
  bool recorded = false;
  if (record) {
    for (const auto& [value_name, value] : values_of(record.get(), record_path)) {
      if (value_name == value_path) recorded = true;
    }
  }
  Key key = wanted ? create_key(key_path) : open_key(key_path, KEY_READ | KEY_WRITE);
  bool present = false, holds_ours = false;
  if (key) {
    for (const auto& [value_name, value] : values_of(key.get(), key_path)) {
      if (value_name != name) continue;
      present = true;
      DWORD number = 0;
      // A REG_DWORD of the wrong size leaves number at 0, so it is not taken as ours.
      if (value.type == REG_DWORD && value.bytes.size() == sizeof number) {
        std::memcpy(&number, value.bytes.data(), sizeof number);
      }
      holds_ours = value.type == REG_DWORD && number == on;
    }
  }
  OwnedValueChange change = plan_owned_value(present, holds_ours, recorded, wanted);
  using Action = OwnedValueChange::Action;
  if (change.action == Action::write) {
    // Recorded first: a failure between the two leaves no value of ours unknown.
    set_value(record.get(), record_path, value_path, REG_DWORD, dword_bytes(on));
    set_value(key.get(), key_path, name, REG_DWORD, dword_bytes(on));
  } else if (change.action == Action::remove) {
    delete_value(key.get(), key_path, name);
  }
  // Drops the record entry once the plan no longer counts the value as ours, for example after it
  // was removed or changed by others.
  if (record && !change.ours && recorded) delete_value(record.get(), record_path, value_path);
  key.reset();
  record.reset();
  // Only a removal in this call can have emptied the policy key.
  if (change.action == Action::remove) prune_empty_keys(key_path, L"SOFTWARE\\Policies");
  // When the value is unwanted, the record may now be empty too, so it is pruned up to SOFTWARE.
  if (!wanted) prune_empty_keys(record_path, L"SOFTWARE");
  // True only after a write or a removal; a change to the record alone counts as no change.
  return change.action != Action::none;
}

}  // namespace site_policy
