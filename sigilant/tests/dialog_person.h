// A person for the dialog tests: takes steps in order, each once its
// condition holds in the innermost modal window, and answers every box with
// OK, keeping what it showed. A step that never comes, or a dialog that stays
// open after the last step, is recorded as a failure and the dialog ended, so
// a test never hangs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/window.h"

namespace Sigilant::test {

class Person : public ui::Driver {
public:
    using Ready = std::function<bool(ui::HWND modal)>;
    using Act = std::function<void(ui::HWND modal)>;
    struct Box {
        std::u16string caption, text;
        ui::UINT style;
    };

    Person& then(std::string what, Ready ready, Act act) {
        steps_.push_back({std::move(what), std::move(ready), std::move(act)});
        return *this;
    }
    int answer(const ui::MessageBoxInfo& box) override {
        boxes.push_back({box.caption, box.text, box.style});
        return ui::IDOK;
    }
    bool idle(ui::HWND modal) override {
        const auto now = std::chrono::steady_clock::now();
        if (!since_) since_ = now;
        // Guards against a hang, not measurements: a step that never comes,
        // or a dialog that stays open after the last step.
        if (steps_.empty()) {
            if (!modal || now - *since_ <= std::chrono::seconds(30)) return false;
            failures.push_back("the dialog stayed open after the last step");
            ui::EndDialog(modal, ui::IDCANCEL);
            return true;
        }
        if (now - *since_ > std::chrono::seconds(90)) {
            failures.push_back("never ready: " + steps_.front().what);
            steps_.clear();
            if (modal) ui::EndDialog(modal, ui::IDCANCEL);
            return true;
        }
        if (!modal || !steps_.front().ready(modal)) return false;
        Step step = std::move(steps_.front());
        steps_.erase(steps_.begin());
        since_.reset();
        step.act(modal);
        return true;
    }
    std::size_t pending() const { return steps_.size(); }

    // The boxes' texts, in order.
    std::vector<std::u16string> box_texts() const {
        std::vector<std::u16string> texts;
        for (const Box& b : boxes) texts.push_back(b.text);
        return texts;
    }

    std::vector<Box> boxes;
    std::vector<std::string> failures;

private:
    struct Step {
        std::string what;
        Ready ready;
        Act act;
    };
    std::vector<Step> steps_;
    std::optional<std::chrono::steady_clock::time_point> since_;
};

}  // namespace Sigilant::test
