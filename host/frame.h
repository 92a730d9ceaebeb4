// The main frame's parts that the Host keeps: its decorations (tool bars
// that extensions put into the frame), idle passes, the views, each in a
// frame window of its own, and the menu commands. The Host's functions for
// them are in host/frame.cpp; here is the site a view closes itself through.
#pragma once

#include "interfaces/host.h"

namespace plotara {

class Host;

// The frame of one view: the view closes itself through it.
class ViewSite final : public com::Object<IHXFViewSite> {
public:
    ViewSite(Host& host, void* frame) : host_(host), frame_(frame) {}
    HRESULT GetFrameWindow(void** window) override {
        if (!window) return E_POINTER;
        *window = frame_;
        return S_OK;
    }
    HRESULT CloseView() override;
    IHXFView* view_ = nullptr;

private:
    Host& host_;
    void* frame_;
};

// The host's side of a view class (host class kViewClassFactory): made for a
// view class, it tells how many views of that class the host has open.
com::Ptr<IHXFHostClass> make_view_class_factory(Host& host);

}  // namespace plotara
