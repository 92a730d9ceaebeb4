// A browser control for tests without the engine: navigating "loads" the
// page on the next turn of the thread's loop, and then an optional action
// of the test's person runs on it (navigating on, say).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/web/browser.h"

namespace annalix_test {

class FakeBrowser final : public web::Browser {
public:
    using Act = std::function<void(const std::string& page, const Events&)>;
    FakeBrowser(ui::HWND host, Events events, Act act = {})
        : host_(host), events_(std::move(events)), act_(std::move(act)) {}
    ~FakeBrowser() override {
        if (pump_) ui::remove_loop_pump(pump_);
    }
    ui::HWND window() const override { return host_; }
    bool navigate(const std::u16string& page) override {
        url_ = page;
        if (events_.before_navigate(page)) return false;
        if (pump_) return true;
        pump_ = ui::add_loop_pump([this] {
            if (loaded_) return false;
            loaded_ = true;
            events_.document_complete();
            if (act_) act_(sys::utf16_to_utf8(url_), events_);
            return true;
        });
        return true;
    }
    std::u16string url() const override { return url_; }
    bool loaded() const override { return loaded_; }
    int refused_windows() const override { return 0; }
    bool evaluate(const std::u16string&, std::u16string*, std::string* error) override {
        *error = "no engine";
        return false;
    }
    bool print_to_pdf(const std::string&, const web::PageLayout&, std::string* error) override {
        *error = "no engine";
        return false;
    }

private:
    ui::HWND host_;
    Events events_;
    Act act_;
    std::u16string url_;
    bool loaded_ = false;
    int pump_ = 0;
};

}  // namespace annalix_test
