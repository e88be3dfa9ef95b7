/*
 * Keeps three views of the stored files in step: a map from name to metadata, a vector of pointers
 * into that map in reverse listing order, and the taken numbers for each base name. An entry's
 * place in the vector is found by binary search on its own time and name, so it must leave the
 * vector before its metadata changes or it is erased. The pointers survive growth of the map
 * because unordered_map does not move its elements when it rehashes.
 */
#include "server/index.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "server/names.h"

namespace ravlo::server {
namespace {

// Numbers above this are never handed out, so they are not tracked.
constexpr int kMaxTracked = 1000000;

using Entry = FileIndex::Files::value_type;

// Newest first, then by name. Names are unique in the index, so no two entries compare equal and a
// binary search lands on exactly one.
bool entryBefore(const Entry& a, const Entry& b) {
  const auto &x = a.second.modified, &y = b.second.modified;
  if (x.tv_sec != y.tv_sec) return x.tv_sec > y.tv_sec;
  if (x.tv_nsec != y.tv_nsec) return x.tv_nsec > y.tv_nsec;
  return a.first < b.first;
}

// Reverse listing order, the order of FileIndex::order.
bool orderLess(const Entry* a, const Entry* b) {
  return entryBefore(*b, *a);
}

// The name and number whose numbered form NAME is, if it is one.
struct Numbered {
  std::string base;
  int number;
};

std::optional<Numbered> numberedForm(std::string_view name) {
  size_t dot = name.rfind('.');
  // A leading dot does not start an extension: the stem of ".profile (1)" is the whole name, and
  // its base is ".profile".
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string_view stem = name.substr(0, dot);
  if (!stem.ends_with(')')) return std::nullopt;
  size_t open = stem.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  // For "a (12).png" the stem has 6 characters and open is 1, so 6 - 1 - 3 = 2 digits are taken
  // from position 3.
  std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  // Seven digits at most cannot overflow the int below. A leading zero, as in "b (01).png", is not
  // a numbered form.
  if (digits.empty() || digits.size() > 7 || digits.front() == '0') return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (!isDigitASCII(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > kMaxTracked) return std::nullopt;
  std::string base(stem.substr(0, open));
  base += name.substr(dot);
  // A shortened stem makes the form ambiguous; such names are not tracked.
  if (numberedName(base, n) != name) return std::nullopt;
  return Numbered{std::move(base), n};
}

void markNumber(FileIndex& index, std::string_view name, bool taken) {
  auto form = numberedForm(name);
  if (!form) return;
  auto it = index.numbers.find(form->base);
  if (it == index.numbers.end()) {
    if (!taken) return;
    it = index.numbers.emplace(std::move(form->base), FileIndex::Numbers{}).first;
  }
  auto& numbers = it->second;
  auto n = static_cast<size_t>(form->number);
  if (taken) {
    if (numbers.taken.size() <= n) numbers.taken.resize(n + 1);
    numbers.taken[n] = true;
    // Moves past numbers taken earlier out of order: with 1, 2 and 4 taken firstFree is 3, and
    // taking 3 moves it to 5.
    while (static_cast<size_t>(numbers.firstFree) < numbers.taken.size() &&
           numbers.taken[static_cast<size_t>(numbers.firstFree)]) {
      numbers.firstFree++;
    }
  } else if (n < numbers.taken.size()) {
    numbers.taken[n] = false;
    // Keeps firstFree the lowest gap: with 1 to 5 taken it is 6, and freeing 3 brings it down to
    // 3.
    numbers.firstFree = std::min(numbers.firstFree, form->number);
  }
}

// The position of ENTRY in the order.
std::vector<const Entry*>::iterator position(FileIndex& index, const Entry& entry) {
  // For an entry in the vector this is its own place; for one not in it, the place to insert it.
  return std::lower_bound(index.order.begin(), index.order.end(), &entry, orderLess);
}

}  // namespace

bool listedBefore(const StoredFile& a, const StoredFile& b) {
  return entryBefore({a.name, {a.size, a.modified, 0, {}}}, {b.name, {b.size, b.modified, 0, {}}});
}

namespace {

FileIndex::Meta metaOf(const StoredFile& file) {
  return {file.size, file.modified, file.identity, file.sha256};
}

}  // namespace

void putFile(FileIndex& index, const StoredFile& file) {
  auto [it, added] = index.files.try_emplace(file.name, metaOf(file));
  if (!added) {
    auto& meta = it->second;
    // With the same state the entry's place is still right, so at most the digest is filled in.
    if (meta.size == file.size && meta.modified.tv_sec == file.modified.tv_sec &&
        meta.modified.tv_nsec == file.modified.tv_nsec && meta.identity == file.identity) {
      if (!file.sha256.empty()) meta.sha256 = file.sha256;
      return;
    }
    // The search compares the old time, so it has to run before the metadata is overwritten.
    index.order.erase(position(index, *it));
    meta = metaOf(file);
  } else {
    markNumber(index, file.name, true);
  }
  // A file newer than the rest goes to the end, where the insertion shifts nothing.
  index.order.insert(position(index, *it), &*it);
}

void dropFile(FileIndex& index, std::string_view name) {
  auto it = index.files.find(std::string(name));
  if (it == index.files.end()) return;
  // Done while the entry still exists, since the search reads it and the vector points to it.
  index.order.erase(position(index, *it));
  markNumber(index, name, false);
  index.files.erase(it);
}

std::optional<StoredFile> findFile(const FileIndex& index, std::string_view name) {
  auto it = index.files.find(std::string(name));
  if (it == index.files.end()) return std::nullopt;
  const auto& m = it->second;
  return StoredFile{it->first, m.size, m.modified, m.identity, m.sha256};
}

bool hasFile(const FileIndex& index, std::string_view name) {
  return index.files.contains(std::string(name));
}

void resetIndex(FileIndex& index, std::vector<StoredFile> files) {
  index = {};
  index.files.reserve(files.size());
  index.order.reserve(files.size());
  for (auto& f : files) {
    // metaOf does not read the name, so moving it out in the same call is harmless. Of files with
    // the same name the first one stays.
    auto [it, added] = index.files.try_emplace(std::move(f.name), metaOf(f));
    if (!added) continue;
    markNumber(index, it->first, true);
    index.order.push_back(&*it);
  }
  // One sort at the end replaces a search and a shift for each file.
  std::sort(index.order.begin(), index.order.end(), orderLess);
}

std::vector<StoredFile> filesAt(const FileIndex& index, std::size_t begin, std::size_t end) {
  std::vector<StoredFile> out;
  size_t n = index.order.size();
  end = std::min(end, n);
  for (size_t i = begin; i < end; i++) {
    // Listing position 0 is the last element: with n = 5, position 0 reads order[4].
    const Entry& e = *index.order[n - 1 - i];
    out.push_back({e.first, e.second.size, e.second.modified, e.second.identity, e.second.sha256});
  }
  return out;
}

int nextFreeNumber(const FileIndex& index, std::string_view name, int after) {
  int n = after + 1;
  if (auto it = index.numbers.find(std::string(name)); it != index.numbers.end()) {
    // Everything below firstFree is taken, so the search can start there. With 1 to 5 and 7 taken,
    // after 0 gives 6; after 6 starts at 7, finds it held and gives 8.
    n = std::max(n, it->second.firstFree);
  }
  // Numbers past the known ones, and names whose forms are not tracked.
  while (hasFile(index, numberedName(name, n))) n++;
  return n;
}

}  // namespace ravlo::server
