#pragma once

// The host's side of an editor view, on every system: the frame through which the view asks
// to be resized (each test's host window derives from it and answers resizeView), and the
// editor view of a fresh instance, opened on that frame and attached to the host's window.
// A test that uses it links host/ViewHost.cpp, which defines the interface IDs it asks for.

#include "host/Vst3TestHost.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <utility>

namespace testhost
{
using namespace Steinberg;

/** An IPlugFrame that lives as long as the test's host window: no reference counting. */
struct HostFrame : public HostObject<IPlugFrame>
{
    virtual ~HostFrame() = default;
};

/** An editor view of a fresh instance, with the host's frame set; attach() puts it in the
    host's window (`parent`, of the system's `platformType`), close() or the destructor takes
    it out again. */
struct OpenView
{
    OpenView (HostFrame& frameIn, void* parentIn, FIDString platformTypeIn)
        : frame (frameIn)
        , parent (parentIn)
        , platformType (platformTypeIn)
    {
        view = owned (instance.controller->createView (Vst::ViewType::kEditor));
        if (view != nullptr)
        {
            view->setFrame (&frame);
            scale = FUnknownPtr<IPlugViewContentScaleSupport> (view);
        }
    }

    ~OpenView() { close(); }

    bool attach()
    {
        attached = view->attached (parent, platformType) == kResultOk;
        return attached;
    }

    void close()
    {
        if (view == nullptr)
            return;
        if (attached)
            view->removed();
        attached = false;
        view->setFrame (nullptr);
        view = nullptr;
    }

    std::pair<int, int> reportedSize() const
    {
        ViewRect size{};
        view->getSize (&size);
        return { size.getWidth(), size.getHeight() };
    }

    HostFrame& frame;
    void* parent;
    FIDString platformType;
    Instance instance;
    IPtr<IPlugView> view;
    FUnknownPtr<IPlugViewContentScaleSupport> scale;
    bool attached = false;
};
} // namespace testhost
