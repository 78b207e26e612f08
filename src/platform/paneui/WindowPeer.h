#pragma once
// Inside the library: what a window handle points at.

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/paneui/PaneUI.h"

namespace PaneUI {

struct PendingPost {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    PayloadDeleter freePayload = nullptr;
    std::function<void()> task;  // set for asynchronous notifications
};

struct WindowPeer {
    // Guarded by `mutex` (PostMessage runs on any thread).
    std::mutex mutex;
    std::deque<PendingPost> posts;
    bool alive = true;
    bool scheduled = false;

    // UI thread only.
    CWindowWnd* owner = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;
    CPaintManagerUI* manager = nullptr;
    GtkWidget* menu = nullptr;  // set when the window shows a skinned menu
    UINT modalResult = 0;
    bool destroying = false;
    int popupX = 0, popupY = 0;
    bool popupPlaced = false;

    static std::shared_ptr<WindowPeer> Find(HWND hwnd);
    // Queues a task (asynchronous notification) behind the window's posts.
    static bool PostTask(HWND hwnd, std::function<void()> task);
};

}  // namespace PaneUI
