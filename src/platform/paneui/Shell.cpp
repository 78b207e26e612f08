/*
 * Shows modal GTK dialogs, opens paths and addresses, pops up command menus and turns ending
 * signals into window messages. Queued answers and a log of what was asked live in one shared
 * store, filled and emptied by the Test functions. A message box with a queued answer still runs a
 * real dialog that an idle callback answers, whereas the choosers and a captured open return
 * before any GTK call. Menus and signals hand their results back through PostMessage, so the
 * window deals with them later from its own loop.
 */
#include "platform/paneui/Shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <fnmatch.h>

#include <deque>
#include <optional>

#include "platform/paneui/TestDriver.h"
#include "platform/paneui/WindowPeer.h"

namespace PaneUI {
namespace {

// The test driver's answers, UI thread only.
struct Answers {
    std::deque<int> messageBoxes;
    std::deque<std::vector<std::string>> choosers;
    bool captureOpen = false;
    std::vector<Test::DialogSeen> seen;
};
// Created on first use and never deleted, so the reference stays valid even while static objects
// are destroyed at exit.
Answers& TheAnswers() {
    static auto* answers = new Answers();
    return *answers;
}

// Null when the owner has no peer or its window is gone; GTK then shows the dialog without a
// parent.
GtkWindow* OwnerWindow(HWND owner) {
    auto peer = WindowPeer::Find(owner);
    return peer && peer->window ? GTK_WINDOW(peer->window) : nullptr;
}

// The default branch takes Cancel, Escape and closing the dialog, and picks the id that fits the
// buttons. For type 0x24 (MB_YESNO with MB_ICONQUESTION) the low four bits are 4, so closing the
// box counts as IDNO; a plain MB_OK box gives IDOK.
int ResponseToId(int response, UINT type) {
    switch (response) {
    case GTK_RESPONSE_OK: return IDOK;
    case GTK_RESPONSE_YES: return IDYES;
    case GTK_RESPONSE_NO: return IDNO;
    default: return (type & 0xF) == MB_OK ? IDOK : (type & 0xF) == MB_YESNO ? IDNO : IDCANCEL;
    }
}

// Ids other than these three become a cancel response, which ResponseToId then reads by button
// type: a queued IDCANCEL comes back as IDOK from an MB_OK box and as IDNO from an MB_YESNO one.
int IdToResponse(int id) {
    switch (id) {
    case IDOK: return GTK_RESPONSE_OK;
    case IDYES: return GTK_RESPONSE_YES;
    case IDNO: return GTK_RESPONSE_NO;
    default: return GTK_RESPONSE_CANCEL;
    }
}

// Lives on the stack of MessageBox, so a pointer to it is good only until that call returns.
struct PendingAnswer {
    GtkDialog* dialog;
    int response;
};

// Runs inside the nested loop of gtk_dialog_run; the response ends that loop, and removing the
// source makes it fire just once.
gboolean AnswerDialog(gpointer data) {
    auto* answer = static_cast<PendingAnswer*>(data);
    gtk_dialog_response(answer->dialog, answer->response);
    return G_SOURCE_REMOVE;
}

}  // namespace

int MessageBox(HWND owner, const char* text, const char* caption, UINT type, const char* secondary) {
    RequireUiThread("MessageBox");
    // Without a toolkit the result is IDCANCEL whatever the buttons are, and a queued answer stays
    // in the queue.
    if (!InitToolkit()) return IDCANCEL;
    // The icon is in bits 4 to 7 and the buttons in bits 0 to 3: type 0x34 splits into 0x30, a
    // warning, and 0x4, Yes and No. Values not listed fall back to the information icon and a
    // single OK button.
    const UINT icon = type & 0xF0;
    const GtkMessageType kind = icon == MB_ICONERROR      ? GTK_MESSAGE_ERROR
                                : icon == MB_ICONWARNING  ? GTK_MESSAGE_WARNING
                                : icon == MB_ICONQUESTION ? GTK_MESSAGE_QUESTION
                                                          : GTK_MESSAGE_INFO;
    const UINT buttons = type & 0xF;
    const GtkButtonsType gtkButtons = buttons == MB_YESNO      ? GTK_BUTTONS_YES_NO
                                      : buttons == MB_OKCANCEL ? GTK_BUTTONS_OK_CANCEL
                                                               : GTK_BUTTONS_OK;
    // "%s": the text is never read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(OwnerWindow(owner), GTK_DIALOG_MODAL, kind, gtkButtons,
                                               "%s", text ? text : "");
    if (secondary && *secondary)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary);
    gtk_window_set_title(GTK_WINDOW(dialog), caption ? caption : "");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    Answers& answers = TheAnswers();
    PendingAnswer pending{GTK_DIALOG(dialog), 0};
    guint source = 0;
    if (!answers.messageBoxes.empty()) {
        pending.response = IdToResponse(answers.messageBoxes.front());
        answers.messageBoxes.pop_front();
        // Read the texts back from the dialog, as the user would see them.
        gchar* shown = nullptr;
        gchar* shownSecondary = nullptr;
        g_object_get(dialog, "text", &shown, "secondary-text", &shownSecondary, nullptr);
        answers.seen.push_back({"message", caption ? caption : "", shown ? shown : "",
                                shownSecondary ? shownSecondary : "", type, {}, false});
        // g_object_get hands out newly allocated strings that belong to the caller; g_free accepts
        // null as well.
        g_free(shown);
        g_free(shownSecondary);
        // The callback cannot run before gtk_dialog_run starts iterating the main loop, so the
        // response reaches a dialog that is already waiting for it.
        source = g_idle_add(AnswerDialog, &pending);
    }
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (source && response == GTK_RESPONSE_NONE) g_source_remove(source);
    gtk_widget_destroy(dialog);
    return ResponseToId(response, type);
}

// fnmatch returns 0 for a match, so an error counts as no match. With FNM_CASEFOLD, "*.epub"
// accepts "Book.EPUB".
bool FilterMatches(const FileFilter& filter, const std::string& fileName) {
    return fnmatch(filter.pattern.c_str(), fileName.c_str(), FNM_CASEFOLD) == 0;
}

namespace {
// GTK asks this for each file it lists; a file without a display name is left out.
gboolean MatchFilter(const GtkFileFilterInfo* info, gpointer data) {
    const auto* filter = static_cast<const FileFilter*>(data);
    return info->display_name && FilterMatches(*filter, info->display_name);
}
}  // namespace

// A queued answer is used before the toolkit is started, so this path works without a display. The
// queue is shared with ChooseFolder: whichever chooser is called next takes the front entry.
std::vector<std::string> ChooseFiles(HWND owner, const std::string& title,
                                     const std::vector<FileFilter>& filters, bool multiple) {
    RequireUiThread("ChooseFiles");
    Answers& answers = TheAnswers();
    if (!answers.choosers.empty()) {
        answers.seen.push_back({"files", title, "", "", 0, filters, multiple});
        std::vector<std::string> paths = std::move(answers.choosers.front());
        answers.choosers.pop_front();
        // Keeps the rule that a single choice gives at most one path: three queued paths come back
        // as the first alone.
        if (!multiple && paths.size() > 1) paths.resize(1);
        return paths;
    }
    if (!InitToolkit()) return {};
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), OwnerWindow(owner),
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // The filter outlives this loop step, so it gets its own heap copy of the FileFilter; GTK
        // calls the deleter when the filter itself is destroyed.
        gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, MatchFilter, new FileFilter(f),
                                   [](gpointer data) { delete static_cast<FileFilter*>(data); });
        gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    std::vector<std::string> paths;
    // Any other response, closing the window included, leaves the list empty.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // Both the list and the names in it belong to the caller: each name is freed once copied,
        // then the list nodes.
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n; n = n->next) {
            paths.emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
    }
    gtk_widget_destroy(dialog);
    return paths;
}

// Takes its queued answer from the same queue as ChooseFiles but uses just the first path; an
// empty queued list plays the part of a cancelled dialog.
std::string ChooseFolder(HWND owner, const std::string& title) {
    RequireUiThread("ChooseFolder");
    Answers& answers = TheAnswers();
    if (!answers.choosers.empty()) {
        answers.seen.push_back({"folder", title, "", "", 0, {}, false});
        std::vector<std::string> paths = std::move(answers.choosers.front());
        answers.choosers.pop_front();
        return paths.empty() ? std::string() : paths.front();
    }
    if (!InitToolkit()) return {};
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), OwnerWindow(owner),
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    std::string path;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // A location without a local path gives no folder.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    return path;
}

bool ShellOpen(const std::string& target) {
    RequireUiThread("ShellOpen");
    Answers& answers = TheAnswers();
    if (answers.captureOpen) {
        answers.seen.push_back({"open", "", target, "", 0, {}, false});
        return true;
    }
    std::string uri = target;
    if (!target.empty() && target[0] == '/') {
        gchar* fileUri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
        if (!fileUri) return false;
        uri = fileUri;
        g_free(fileUri);
    }
    return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

bool ShellOpen(HWND owner, const std::string& target, std::string& reason) {
    RequireUiThread("ShellOpen");
    Answers& answers = TheAnswers();
    // Comes before the check for an empty target, so a captured empty target is logged and counts
    // as opened.
    if (answers.captureOpen) {
        answers.seen.push_back({"open", "", target, "", 0, {}, false});
        return true;
    }
    if (target.empty()) {
        reason = "nothing to open";
        return false;
    }
    std::string uri = target;
    if (target[0] == '/') {
        GError* error = nullptr;
        gchar* fileUri = g_filename_to_uri(target.c_str(), nullptr, &error);
        if (!fileUri) {
            // The message belongs to the GError, so it is copied into the reason before the error
            // is freed. On success the reason is left untouched.
            reason = error ? error->message : "not a valid file name";
            if (error) g_error_free(error);
            return false;
        }
        uri = fileUri;
        g_free(fileUri);
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(OwnerWindow(owner), uri.c_str(), GDK_CURRENT_TIME, &error)) {
        reason = error ? error->message : "no program could open it";
        if (error) g_error_free(error);
        return false;
    }
    return true;
}

namespace {

// One per menu entry, owned by its signal connection, which deletes it when the menu item goes.
struct CommandItem {
    HWND owner;
    UINT id;
};

void OnCommand(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<CommandItem*>(data);
    PostMessage(item->owner, WM_COMMAND, MAKEWPARAM(item->id, 0), 0);
}

void OnCommandMenuDone(GtkMenuShell* shell, gpointer) {
    // Destroyed once the activation (which follows the deactivation) ran.
    g_idle_add(
        [](gpointer menu) {
            gtk_widget_destroy(GTK_WIDGET(menu));
            // Matches the g_object_ref_sink in TrackPopupMenu; that reference keeps the pointer
            // valid through gtk_widget_destroy.
            g_object_unref(menu);
            return G_SOURCE_REMOVE;
        },
        shell);
}

}  // namespace

// Returns as soon as the menu is up, so true does not mean that a command was chosen. A window
// that is not realized has no GdkWindow to anchor to and gives false.
bool TrackPopupMenu(HWND owner, const std::vector<MenuCommand>& items, POINT screenPoint) {
    RequireUiThread("TrackPopupMenu");
    auto peer = WindowPeer::Find(owner);
    if (!peer || !peer->window || !gtk_widget_get_window(peer->window)) return false;
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const MenuCommand& c : items) {
        GtkWidget* item = c.id == 0 ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(c.text.c_str());
        if (c.id != 0) {
            gtk_widget_set_name(item, c.text.c_str());
            g_signal_connect_data(item, "activate", G_CALLBACK(OnCommand), new CommandItem{owner, c.id},
                                  [](gpointer data, GClosure*) { delete static_cast<CommandItem*>(data); },
                                  GConnectFlags(0));
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_attach_to_widget(GTK_MENU(menu), peer->window, nullptr);
    g_signal_connect(menu, "deactivate", G_CALLBACK(OnCommandMenuDone), nullptr);
    GdkWindow* anchor = gtk_widget_get_window(peer->window);
    int ox = 0, oy = 0;
    gdk_window_get_origin(anchor, &ox, &oy);
    // GTK wants the rectangle relative to the anchor window: screen point (500, 300) with the
    // window's origin at (420, 260) becomes (80, 40). The two north-west gravities put the menu's
    // top left corner there.
    GdkRectangle rect = {screenPoint.x - ox, screenPoint.y - oy, 1, 1};
    // A copy that must be freed, or null when no event is being handled.
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_rect(GTK_MENU(menu), anchor, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger) gdk_event_free(trigger);
    return true;
}

namespace Test {

// Queued answers are used up in order, one per dialog.
void AnswerNextMessageBox(int result) { TheAnswers().messageBoxes.push_back(result); }
void AnswerNextChooser(std::vector<std::string> paths) { TheAnswers().choosers.push_back(std::move(paths)); }
// Stays in force until switched off, unlike the queued answers.
void CaptureShellOpen(bool capture) { TheAnswers().captureOpen = capture; }
// The swap leaves the log empty, so each record is handed out once.
std::vector<DialogSeen> TakeDialogsSeen() {
    std::vector<DialogSeen> seen;
    seen.swap(TheAnswers().seen);
    return seen;
}

}  // namespace Test

// ------------------------------------------------------------ ending signals

namespace {

// Tells the shared callback which signal came and for which watch; each GLib source owns one.
struct SignalSlot {
    EndingSignalWatch* watch;
    int signalNumber;
};

}  // namespace

// GLib runs these callbacks from the main loop and not in the signal handler itself, so they may
// post messages and change members. The slots hold this object's address, which is why the watch
// must stay where it is.
EndingSignalWatch::EndingSignalWatch(HWND window) : window_(window) {
    RequireUiThread("EndingSignalWatch");
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        auto* slot = new SignalSlot{this, signalNumber};
        const unsigned id = g_unix_signal_add_full(
            G_PRIORITY_HIGH, signalNumber,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<SignalSlot*>(data);
                return OnSignal(s->watch, s->signalNumber);
            },
            slot, [](gpointer data) { delete static_cast<SignalSlot*>(data); });
        if (id != 0) sources_.push_back(id);
    }
}

// Removing a source also deletes its slot, so no later signal can reach the destroyed watch.
EndingSignalWatch::~EndingSignalWatch() {
    // The last source of a signal gone, its default action is back.
    for (const unsigned id : sources_) g_source_remove(id);
}

// The number is stored before the message is posted, so a WM_CLOSE handler can already read it
// through Received. The source is kept: a second signal overwrites the number and posts another
// WM_CLOSE.
int EndingSignalWatch::OnSignal(void* data, int signalNumber) {
    auto* watch = static_cast<EndingSignalWatch*>(data);
    watch->received_ = signalNumber;
    PostMessage(watch->window_, WM_CLOSE);
    return G_SOURCE_CONTINUE;
}

}  // namespace PaneUI
