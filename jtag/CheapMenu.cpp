/*
 * Runs the console menu loop of CheapMenu and reads the answers typed for its entries. Each pass
 * of Handle reassigns keys, prints the enabled entries, reads one character and runs the matching
 * entry. The Menu_Input readers share std::cin with that loop. The Cancelled they raise at the end
 * of input is caught there, and the next read then ends the loop.
 */
#include "CheapMenu.h"

#include <cctype>
#include <iostream>
#include <limits>

#include "TarnJTAG_Options.h"
#include "platform/Console.h"

// The keys are rebuilt from scratch on every pass, because IsEnabled may change between passes.
// Entries are visited in the order they were added, so an earlier entry wins a contested letter.
// Each entry gets the first of its letters that is still free; an entry with none left is reported
// and stays out of the menu.
void CheapMenu::Assign_Keys() {
    key_to_item_.clear();
    item_to_key_.clear();
    for (auto& item : items_) {
        if (!item->IsEnabled()) continue;
        bool keyed = false;
        for (char letter : item->Preferred_Letters()) {
            if (key_to_item_.count(letter)) continue;
            key_to_item_[letter] = item.get();
            item_to_key_[item.get()] = letter;
            keyed = true;
            break;
        }
        if (!keyed) {
            platform::ConsolePrintf("Problem creating menu %s: preferred letter already used.\n",
                                    Title().c_str());
            platform::ConsolePrintf(
                "CheapMenuItemHandler %snot available due to conflict with previous "
                "CheapMenuItemHandlers\n",
                item->Title().c_str());
        }
    }
}

void CheapMenu::Handle() {
    for (;;) {
        platform::ConsolePrintf("\n%s\n", Title().c_str());
        Assign_Keys();
        platform::ConsolePrintf("\n");
        for (auto& item : items_) {
            auto it = item_to_key_.find(item.get());
            if (it != item_to_key_.end())
                platform::ConsolePrintf(" %c) %s\n", it->second, item->Title().c_str());
        }
        platform::ConsolePrintf(" X) exit\n");

        char c = 0;
        if (!Menu_Input::Read_Char(c)) return;
        // X or x always means exit, and this is checked ahead of any entry's key.
        if (c == 'X' || c == 'x') {
            platform::ConsolePrintf(" exit...\n");
            return;
        }
        auto it = key_to_item_.find(c);
        // Keys are case-sensitive: the typed character is tried first, then its upper-case form,
        // so 'r' reaches an entry keyed 'R' when no entry has 'r'.
        if (it == key_to_item_.end())
            it = key_to_item_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (it == key_to_item_.end()) {
            platform::ConsolePrintf(" *** Unknown command *** \n");
            continue;
        }
        platform::ConsolePrintf("%s\n", it->second->Title().c_str());
        try {
            it->second->Handle();
        } catch (const Menu_Input::Cancelled&) {
            platform::ConsolePrintf("\n(input ended; %s not carried out)\n",
                                    it->second->Title().c_str());
        }
    }
}

namespace Menu_Input {

namespace {
// A value that is not a number reads as 0; the rest of its line is dropped. The end
// of input cancels the entry.
template <class T>
T Read_Number(const char* prompt, std::ios_base& (*base)(std::ios_base&)) {
    platform::ConsolePrintf("%s", prompt);
    T value{};
    // A base manipulator stays set on std::cin, so each reader passes its own base.
    if (std::cin >> base >> value) return value;
    if (std::cin.eof()) throw Cancelled{};
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return T{};
}
}  // namespace

bool Read_Char(char& c) {
    return static_cast<bool>(std::cin >> c);
}

bool Read_Word(std::string& word) {
    return static_cast<bool>(std::cin >> word);
}

uint32_t Read_Hex(const char* prompt) {
    return static_cast<uint32_t>(Read_Number<unsigned long>(prompt, std::hex));
}

long Read_Decimal(const char* prompt) {
    return Read_Number<long>(prompt, std::dec);
}

double Read_Double(const char* prompt) {
    return Read_Number<double>(prompt, std::dec);
}

std::string Read_Filename(const char* prompt) {
    platform::ConsolePrintf("%s", prompt);
    std::string line;
    // The rest of the line that held the menu key comes first.
    if (!std::getline(std::cin, line)) throw Cancelled{};
    // When the menu key ended its line, that leftover is empty and the name is on the next line.
    if (line.empty() && !std::getline(std::cin, line)) throw Cancelled{};
    // Drops the CR of a CR LF line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool Ended() {
    return std::cin.eof();
}

}  // namespace Menu_Input
