#include "firmware_env/variable_changes.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fwenv {

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// The one variable that can be set once and never changed or removed.
constexpr std::string_view protected_name = "serial#";

// One entry of the list as the changes go: one found in the area, or one a
// change appended.
struct Node {
    std::string_view text; // without its NUL
    std::size_t begin;     // where an entry of the area lies, none for an appended one
    std::size_t previous = none;
    std::size_t next = none;
    std::size_t next_of_key = none; // the next entry with the same key, in list order
};

// The entries of one key in list order: the first is the one a change finds.
struct KeyEntries {
    std::size_t first = none;
    std::size_t last = none;
};

// The changed names' keys and their entries: open addressing in a table of
// at least twice as many slots as keys, so a lookup costs one hash and a
// probe or two. Not std::unordered_map: its sizing calls floor() from the
// math library, which every command would then load at its start, about a
// millisecond on the controller.
class KeyTable {
public:
    explicit KeyTable(std::size_t keys) : slots_(std::bit_ceil(2 * keys + 2)) {}

    // The key's entries, added empty when the key is new.
    KeyEntries& add(std::string_view key)
    {
        Slot& slot = slot_of(key);
        if (!slot.used) {
            slot.used = true;
            slot.key = key;
        }
        return slot.entries;
    }

    // The key's entries, or null when the key is not one of the table's.
    KeyEntries* find(std::string_view key)
    {
        Slot& slot = slot_of(key);
        return slot.used ? &slot.entries : nullptr;
    }

private:
    struct Slot {
        bool used = false;
        std::string_view key;
        KeyEntries entries;
    };

    // The key's slot, or the free one where it would go.
    Slot& slot_of(std::string_view key)
    {
        const std::size_t mask = slots_.size() - 1;
        const std::size_t hash = std::hash<std::string_view>{}(key);
        for (std::size_t at = hash & mask;; at = (at + 1) & mask)
            if (!slots_[at].used || slots_[at].key == key)
                return slots_[at];
    }

    std::vector<Slot> slots_;
};

class ListEditor {
public:
    ListEditor(std::span<std::uint8_t> vars, std::span<const VariableChange> changes)
        : vars_(vars), keys_(changes.size())
    {
        std::size_t appended = 0;
        for (const VariableChange& change : changes) {
            keys_.add(name_key(change.name));
            if (change.value)
                appended += change.name.size() + 1 + change.value->size();
        }
        // Every appended entry's text goes here; reserved whole, it never
        // moves, so the entries can point into it.
        appended_.reserve(appended);
    }

    // Walks the area's list into nodes; false when the area runs out before
    // the list's end. The entries walked are in place either way.
    bool read_list()
    {
        const WalkStep end = walk_entries(vars_, [&](const Entry& entry) {
            const std::optional<std::string_view> key = entry_key(entry.text);
            link(entry.text, entry.begin, key ? keys_.find(*key) : nullptr);
            return false;
        });
        const auto* list_end = std::get_if<ListEnd>(&end);
        if (list_end == nullptr)
            return false;
        list_end_ = list_end->position;
        area_tail_ = list_end_ + 1;
        return true;
    }

    // The entries of name's key, one of the changes' names.
    KeyEntries& entries_of(std::string_view name) { return *keys_.find(name_key(name)); }

    // Whether node is an entry of "serial#" that change would change or
    // remove. Setting the value it holds changes nothing, so a saved
    // listing restores onto the board it came from.
    bool protects(std::size_t node, const VariableChange& change) const
    {
        const std::string_view text = nodes_[node].text;
        const std::optional<std::size_t> value = match_env_name(protected_name, text);
        return value && !(change.value && text.substr(*value) == *change.value);
    }

    // Removes the first of entries, as the entries behind it moving down
    // would: the bytes that move off the list's end are left behind it.
    void remove_first(KeyEntries& entries)
    {
        const std::size_t node = entries.first;
        const Node& removed = nodes_[node];
        const std::size_t length = removed.text.size() + 1;
        // Behind the new end: the list's last length - 1 bytes, and its old
        // closing NUL. Kept in reverse, the byte right behind the end last.
        behind_end_.push_back('\0');
        std::size_t wanted = length - 1;
        for (std::size_t at = last_; wanted > 0; at = nodes_[at].previous) {
            behind_end_.push_back('\0');
            --wanted;
            const std::string_view text = nodes_[at].text;
            const std::size_t taken = std::min(wanted, text.size());
            behind_end_.insert(behind_end_.end(), text.rbegin(), text.rbegin() + static_cast<std::ptrdiff_t>(taken));
            wanted -= taken;
        }
        // Removing the last entry writes a NUL over its first two bytes, so
        // the byte behind the new end is a NUL as well.
        if (node == last_)
            behind_end_.back() = '\0';
        list_end_ -= length;
        (removed.previous == none ? first_ : nodes_[removed.previous].next) = removed.next;
        (removed.next == none ? last_ : nodes_[removed.next].previous) = removed.previous;
        entries.first = removed.next_of_key;
        if (entries.first == none)
            entries.last = none;
    }

    // How many bytes an entry of length bytes lacks at the list's end, with
    // its NUL and the list's closing NUL: 0 when it fits.
    std::size_t missing(std::size_t length) const
    {
        const std::size_t free = vars_.size() - list_end_;
        return length + 2 > free ? length + 2 - free : 0;
    }

    // Appends name=value, which fits, as the last of entries, its key's.
    void append(const VariableChange& change, KeyEntries& entries)
    {
        const std::size_t start = appended_.size();
        appended_.append(change.name).append(1, '=').append(*change.value);
        const std::string_view text = std::string_view(appended_).substr(start);
        // The entry, its NUL and the closing NUL cover what lay behind the
        // end, the closing NUL staying the list's.
        std::size_t covered = text.size() + 1;
        const std::size_t from_removals = std::min(covered, behind_end_.size());
        behind_end_.resize(behind_end_.size() - from_removals);
        covered -= from_removals;
        area_tail_ += covered;
        list_end_ += text.size() + 1;
        link(text, none, &entries);
    }

    // Writes the list as the changes left it, and the bytes behind it, into
    // the area. The area's entries only ever move down, in order, and come
    // before every appended one, so each is moved before anything is
    // written over it; the area's bytes from area_tail_ on were never
    // covered and stay where they are.
    void write() const
    {
        std::size_t out = 0;
        for (std::size_t at = first_; at != none; at = nodes_[at].next) {
            const Node& node = nodes_[at];
            if (node.begin != out)
                std::memmove(vars_.data() + out, node.text.data(), node.text.size());
            out += node.text.size();
            vars_[out++] = '\0';
        }
        vars_[out++] = '\0';
        for (auto byte = behind_end_.rbegin(); byte != behind_end_.rend(); ++byte)
            vars_[out++] = *byte;
    }

private:
    // Links a new node of text at the list's end, and as the last of
    // entries when it is one of a changed name.
    void link(std::string_view text, std::size_t begin, KeyEntries* entries)
    {
        const std::size_t node = nodes_.size();
        nodes_.push_back({text, begin, last_});
        (last_ == none ? first_ : nodes_[last_].next) = node;
        last_ = node;
        if (entries == nullptr)
            return;
        (entries->last == none ? entries->first : nodes_[entries->last].next_of_key) = node;
        entries->last = node;
    }

    std::span<std::uint8_t> vars_;
    std::vector<Node> nodes_;
    std::size_t first_ = none;
    std::size_t last_ = none;
    KeyTable keys_;
    std::string appended_;     // the appended entries' text, one after the other
    std::size_t list_end_ = 0; // where the list's closing NUL lies now
    // What lies behind the list's end: the bytes removals left, in reverse,
    // then the area's own from area_tail_ on.
    std::vector<std::uint8_t> behind_end_;
    std::size_t area_tail_ = 0;
};

void refuse_not_terminated(Diagnostics& diagnostics)
{
    report_not_terminated(diagnostics);
    errno = EINVAL;
}

void refuse_protected(Diagnostics& diagnostics, const VariableChange& change)
{
    diagnostics.print("Can't overwrite \"%s\"\n", printable(change.name).c_str());
    errno = EROFS;
}

} // namespace

bool apply_changes(Diagnostics& diagnostics, std::span<std::uint8_t> vars, std::span<const VariableChange> changes,
                   std::size_t* refused)
{
    if (changes.empty())
        return true;
    const auto refuse = [&](std::size_t index) {
        if (refused != nullptr)
            *refused = index;
        return false;
    };
    ListEditor list(vars, changes);
    if (!list.read_list()) {
        // The first change finds its entry among those before the area ran
        // out, or runs out itself; either way it goes no further.
        const std::size_t found = list.entries_of(changes.front().name).first;
        if (found != none && list.protects(found, changes.front()))
            refuse_protected(diagnostics, changes.front());
        else
            refuse_not_terminated(diagnostics);
        return refuse(0);
    }
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const VariableChange& change = changes[index];
        KeyEntries& entries = list.entries_of(change.name);
        if (entries.first != none) {
            // The entry decides, not the spelling of the name: "serial#=" finds
            // serial#'s entry too and must not remove it.
            if (list.protects(entries.first, change)) {
                refuse_protected(diagnostics, change);
                return refuse(index);
            }
            list.remove_first(entries);
        }
        if (!change.value)
            continue;
        if (const std::size_t missing = list.missing(change.name.size() + 1 + change.value->size()); missing != 0) {
            report_overflow(diagnostics, change.name, missing);
            return refuse(index);
        }
        list.append(change, entries);
    }
    list.write();
    return true;
}

} // namespace fwenv
