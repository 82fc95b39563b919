#pragma once
// A page kept busy on purpose: it blocks in an alert that the test holds open, so it runs
// nothing it is sent until the test releases it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_fixture.hpp"

namespace webshell::test_support {

class BusyPage {
public:
  explicit BusyPage(WebKitWebView* view) : view_(view) {
    handler_ = g_signal_connect(view_, "script-dialog", G_CALLBACK(&BusyPage::hold), this);
  }
  ~BusyPage() {
    release();
    g_signal_handler_disconnect(view_, handler_);
  }
  BusyPage(const BusyPage&) = delete;
  BusyPage& operator=(const BusyPage&) = delete;

  // True once the page is blocked. The script is sent without waiting for its answer, which
  // cannot come before the release.
  bool block() {
    webkit_web_view_evaluate_javascript(view_, "alert('busy')", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return spin_until([&] { return dialog_ != nullptr; });
  }
  bool busy() const { return dialog_ != nullptr; }
  void release() {
    if (dialog_ == nullptr)
      return;
    webkit_script_dialog_close(dialog_);
    webkit_script_dialog_unref(dialog_);
    dialog_ = nullptr;
  }

private:
  static gboolean hold(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    static_cast<BusyPage*>(self)->dialog_ = webkit_script_dialog_ref(dialog);
    return TRUE;
  }

  WebKitWebView* view_;
  gulong handler_ = 0;
  WebKitScriptDialog* dialog_ = nullptr;
};

} // namespace webshell::test_support
