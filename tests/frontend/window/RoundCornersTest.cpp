// The skins' round corners, seen on the screen: the screen behind the
// windows is painted one colour, each window is captured where it lies,
// and its corner pixels must show that colour while its edges do not; the
// main window keeps the shape through a resize. The main window also
// carries its icon.

#include "FolioshiftTestSupport.h"

// Last: the X headers define short macros (None, Bool, Status).
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace folioshift_test {
namespace {

constexpr unsigned long kBehind = 0xFF00FF;  // magenta, which no skin uses

class RoundCornersGui : public FolioshiftGui {
protected:
    void SetUp() override {
        FolioshiftGui::SetUp();
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        XSetWindowBackground(display, DefaultRootWindow(display), kBehind);
        XClearWindow(display, DefaultRootWindow(display));
        XSync(display, False);
    }

    // Whether each pixel of the screen's rectangle at the points (relative
    // to its top-left corner; negative counts from the right or bottom
    // edge) shows what lies behind the windows.
    static std::vector<bool> ShowsBehind(const CRect& rect, const std::vector<POINT>& points) {
        Drive::RunUntil([] { return false; }, std::chrono::milliseconds(300));  // drawn
        std::vector<bool> behind;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.left, rect.top,
                                                     rect.right - rect.left, rect.bottom - rect.top);
        if (!shot) return behind;
        const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
        const guchar* pixels = gdk_pixbuf_get_pixels(shot);
        for (const POINT& p : points) {
            const int x = p.x < 0 ? width + p.x : p.x, y = p.y < 0 ? height + p.y : p.y;
            const guchar* pixel = pixels + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
            behind.push_back(pixel[0] == 0xFF && pixel[1] == 0x00 && pixel[2] == 0xFF);
        }
        g_object_unref(shot);
        return behind;
    }

    // Where the window's surface lies on the screen (its frame included).
    static CRect SurfaceRect(HWND window) {
        GdkWindow* surface = gtk_widget_get_window(GetWidget(window));
        if (!surface) return {};
        int x = 0, y = 0;
        gdk_window_get_origin(surface, &x, &y);
        return CRect(x, y, x + gdk_window_get_width(surface), y + gdk_window_get_height(surface));
    }

    // The four corner pixels are cut; the pixels one corner size in along
    // each edge are the window's.
    static void ExpectRoundCorners(const CRect& rect, int corner, const std::string& shot) {
        SCOPED_TRACE(shot);
        GdkPixbuf* image = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.left, rect.top,
                                                      rect.right - rect.left, rect.bottom - rect.top);
        ASSERT_TRUE(image);
        gdk_pixbuf_save(image, ScreenshotPath(shot).c_str(), "png", nullptr, nullptr);
        g_object_unref(image);
        const std::vector<POINT> corners = {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}};
        EXPECT_EQ(ShowsBehind(rect, corners), std::vector<bool>(4, true));
        const std::vector<POINT> edges = {{corner, 0}, {0, corner}, {-1 - corner, -1}, {-1, -1 - corner}};
        EXPECT_EQ(ShowsBehind(rect, edges), std::vector<bool>(4, false));
    }
};

TEST_F(RoundCornersGui, EveryWindowTakesTheRoundShapeOfItsSkin) {
    ASSERT_TRUE(OpenFrame());
    const CRect before = SurfaceRect(hwnd);
    ExpectRoundCorners(before, 4, "folioshift-round-main.png");

    // A resize takes the shape along.
    frame->ResizeClient(700, 500);
    CRect rect;
    ASSERT_TRUE(Drive::RunUntil([&] {
        rect = SurfaceRect(hwnd);
        return rect.right - rect.left == before.right - before.left - 100;
    }));
    ExpectRoundCorners(rect, 4, "folioshift-round-resized.png");

    // The dialog and the menu open over the main window, which is taken off
    // the screen while they are captured, so that their corners show what
    // lies behind every window.
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const ::Window mainSurface = GDK_WINDOW_XID(gtk_widget_get_window(GetWidget(hwnd)));
    InDialog(frontend::kCmdSettings, [&](CPaintManagerUI& pm) {
        XUnmapWindow(display, mainSurface);
        ExpectRoundCorners(SurfaceRect(pm.GetPaintWindow()), 4, "folioshift-round-settings.png");
        XMapWindow(display, mainSurface);
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtCancel")));
    });

    // The list's context menu: 3 by 3.
    AddThroughChooser({Source("one.epub", 10)});
    ASSERT_TRUE(Drive::RightClickRow(List(), 0));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    ASSERT_TRUE(Drive::RunUntil([] { return gtk_widget_get_mapped(Drive::OpenMenu()) != 0; }));
    XUnmapWindow(display, mainSurface);
    ExpectRoundCorners(Drive::MenuRect(), 3, "folioshift-round-menu.png");
    XMapWindow(display, mainSurface);
    XSync(display, False);
}

TEST_F(RoundCornersGui, TheMainWindowHasItsIcon) {
    ASSERT_TRUE(OpenFrame());
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(GetWidget(hwnd)));
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    // A window asked for an icon the skins do not hold keeps none.
    EXPECT_FALSE(frame->SetIcon(999));
    EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(GetWidget(hwnd))), icon);
}

}  // namespace
}  // namespace folioshift_test
