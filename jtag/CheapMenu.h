// A small console menu framework: single-letter keys assigned on every pass from
// each entry's preferred letters, entries shown only while enabled.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CheapMenuItemHandler {
  public:
    CheapMenuItemHandler(std::string title, std::string preferred_letters)
        : title_(std::move(title)), preferred_(std::move(preferred_letters)) {}
    virtual ~CheapMenuItemHandler() = default;
    CheapMenuItemHandler(const CheapMenuItemHandler&) = delete;
    CheapMenuItemHandler& operator=(const CheapMenuItemHandler&) = delete;

    virtual bool IsEnabled() { return true; }
    virtual void Handle() = 0;

    const std::string& Title() const { return title_; }
    const std::string& Preferred_Letters() const { return preferred_; }

  private:
    std::string title_;
    std::string preferred_;
};

// An entry whose action (and, optionally, enabling condition) is a function.
class CheapMenuAction : public CheapMenuItemHandler {
  public:
    CheapMenuAction(std::string title, std::string letters, std::function<void()> action,
                    std::function<bool()> enabled = nullptr)
        : CheapMenuItemHandler(std::move(title), std::move(letters)),
          action_(std::move(action)),
          enabled_(std::move(enabled)) {}
    bool IsEnabled() override { return !enabled_ || enabled_(); }
    void Handle() override { action_(); }

  private:
    std::function<void()> action_;
    std::function<bool()> enabled_;
};

class CheapMenu : public CheapMenuItemHandler {
  public:
    using CheapMenuItemHandler::CheapMenuItemHandler;

    template <class T, class... Args>
    T* Add(Args&&... args) {
        items_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        return static_cast<T*>(items_.back().get());
    }
    CheapMenuAction* Add_Action(std::string title, std::string letters,
                                std::function<void()> action,
                                std::function<bool()> enabled = nullptr) {
        return Add<CheapMenuAction>(std::move(title), std::move(letters), std::move(action),
                                    std::move(enabled));
    }

    // The menu loop; returns when the user leaves with X (or input ends).
    void Handle() override;

  private:
    void Assign_Keys();

    std::vector<std::unique_ptr<CheapMenuItemHandler>> items_;
    std::map<char, CheapMenuItemHandler*> key_to_item_;
    std::map<CheapMenuItemHandler*, char> item_to_key_;
};

// Console input of the menus and the programmer's prompts. Each prompt is printed
// without a line break. Read_Char and Read_Word report false at the end of input;
// the prompts of an entry raise Cancelled instead, so that the entry is left without
// acting on a value nobody typed (the menu loop catches it).
namespace Menu_Input {
struct Cancelled {};
bool Read_Char(char& c);                        // one non-blank character
bool Read_Word(std::string& word);              // one blank-separated word
uint32_t Read_Hex(const char* prompt);          // hexadecimal; 0 when not a number
long Read_Decimal(const char* prompt);          // decimal; 0 when not a number
double Read_Double(const char* prompt);         // floating point; 0 when not a number
std::string Read_Filename(const char* prompt);  // a whole line, kept whole
bool Ended();                                   // standard input has ended
}  // namespace Menu_Input
