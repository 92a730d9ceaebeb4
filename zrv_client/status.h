// What the person sees of a document's compliance: the seven status items
// the host's command system asks for, and the "ZRV Toolbar" band in the
// host's main frame that shows three fields made from them.
#pragma once

#include <array>
#include <string>

#include "framework/controls.h"
#include "interfaces/host.h"

namespace ZRV {

class Doc;

constexpr int kStatusItemCount = 7;
// The host command identifier of status item n (1 to 7).
HostId status_item_id(int n);
// The item number of a command identifier (0 when it is not one).
int status_item_of(HostId id);

struct ItemState {
    std::u16string text;
    bool enabled = false;
};
using ItemStates = std::array<ItemState, kStatusItemCount>;

// The items of a document, and without one (all disabled).
ItemState document_item(const Doc& doc, int n);
ItemState class_item(int n);

// One field of the band: a text, an enabled flag and an image (-1 none;
// 0 none shown, 1 warning, 2 changed, 3 good).
struct StatusField {
    std::u16string text;
    bool enabled = false;
    int image = -1;
    bool operator==(const StatusField&) const = default;
};
using StatusFields = std::array<StatusField, 3>;

// The three fields from the seven items.
StatusFields toolbar_fields(const ItemStates& items);
// A value longer than 40 characters keeps its first 40 and gets "...".
std::u16string cut40(const std::u16string& text);

// The band's content window: keeps the fields and redraws only when one
// changes. Its window text is what it shows, field after field.
class ToolbarContent {
public:
    explicit ToolbarContent(ui::HWND parent);
    ~ToolbarContent();
    ui::HWND handle() const { return hwnd_; }
    void set_fields(const StatusFields& fields);
    const StatusFields& fields() const { return fields_; }

private:
    ui::HWND hwnd_ = nullptr;
    StatusFields fields_;
};

// The band itself: a rebar with one band holding the content window, put at
// the top of the host's main frame; it refreshes on each of the frame's idle
// passes.
class ZRVToolBar : public ZEM::ToolBar {
public:
    explicit ZRVToolBar(ui::HWND frame);
    ~ZRVToolBar() override;
    void refresh();
    ToolbarContent* content() const { return content_.get(); }

protected:
    void setup() override;

private:
    std::unique_ptr<ToolbarContent> content_;
};

}  // namespace ZRV
