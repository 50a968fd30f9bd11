// The host's input messages as GDK events on the offscreen view: pointer, buttons, wheel,
// keys and focus. Typed characters are inserted as text into the focused field.
#include <gdk/gdkkeysyms.h>

#include <cmath>

#include "Helper.h"

namespace drelk::browser {
namespace {

using nlohmann::json;

// The host's modifier bits.
constexpr int kShift = 2, kControl = 4, kAlt = 8, kLeft = 16, kMiddle = 32, kRight = 64, kSuper = 128;

guint GdkState(int modifiers) {
  guint state = 0;
  if (modifiers & kShift) state |= GDK_SHIFT_MASK;
  if (modifiers & kControl) state |= GDK_CONTROL_MASK;
  if (modifiers & kAlt) state |= GDK_MOD1_MASK;
  if (modifiers & kLeft) state |= GDK_BUTTON1_MASK;
  if (modifiers & kMiddle) state |= GDK_BUTTON2_MASK;
  if (modifiers & kRight) state |= GDK_BUTTON3_MASK;
  if (modifiers & kSuper) state |= GDK_SUPER_MASK | GDK_MOD4_MASK;
  return state;
}

int IntOf(const json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_number() ? it->get<int>() : 0;
}

// Event times in milliseconds. The engine counts a press soon after the previous one as part of
// a double click; the host decides that, so each single press moves the clock well past the
// double-click time.
int64_t g_clock_offset = 0;
guint32 EventTime() { return static_cast<guint32>(g_get_monotonic_time() / 1000 + g_clock_offset); }

GdkDevice* Pointer() { return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())); }
GdkDevice* Keyboard() { return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())); }

GdkWindow* ViewWindow(Helper& helper) { return gtk_widget_get_window(GTK_WIDGET(helper.view)); }

// Delivers an event as if the display had sent it; the event owns a reference to its window.
void Deliver(GdkEvent* event, GdkWindow* window, GdkDevice* device) {
  event->any.window = GDK_WINDOW(g_object_ref(window));
  event->any.send_event = TRUE;
  gdk_event_set_device(event, device);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void Crossing(Helper& helper, GdkEventType type, double x, double y, guint state) {
  GdkWindow* window = ViewWindow(helper);
  if (!window) return;
  GdkEvent* event = gdk_event_new(type);
  event->crossing.time = EventTime();
  event->crossing.x = event->crossing.x_root = x;
  event->crossing.y = event->crossing.y_root = y;
  event->crossing.mode = GDK_CROSSING_NORMAL;
  event->crossing.detail = GDK_NOTIFY_ANCESTOR;
  event->crossing.state = state;
  Deliver(event, window, Pointer());
}

bool g_inside = false;

// The virtual-key codes the host sends, as key symbols; letters unshifted.
guint KeyvalOf(int key, int modifiers) {
  if (key >= 65 && key <= 90) return (modifiers & kShift) ? GDK_KEY_A + (key - 65) : GDK_KEY_a + (key - 65);
  if (key >= 48 && key <= 57) return GDK_KEY_0 + (key - 48);
  if (key >= 112 && key <= 123) return GDK_KEY_F1 + (key - 112);
  switch (key) {
    case 8: return GDK_KEY_BackSpace;
    case 9: return GDK_KEY_Tab;
    case 13: return GDK_KEY_Return;
    case 27: return GDK_KEY_Escape;
    case 32: return GDK_KEY_space;
    case 33: return GDK_KEY_Page_Up;
    case 34: return GDK_KEY_Page_Down;
    case 35: return GDK_KEY_End;
    case 36: return GDK_KEY_Home;
    case 37: return GDK_KEY_Left;
    case 38: return GDK_KEY_Up;
    case 39: return GDK_KEY_Right;
    case 40: return GDK_KEY_Down;
    case 46: return GDK_KEY_Delete;
    default: return GDK_KEY_VoidSymbol;
  }
}

}  // namespace

void HandleMouse(Helper& helper, const json& message) {
  const double x = IntOf(message, "x"), y = IntOf(message, "y");
  const guint state = GdkState(IntOf(message, "modifiers"));
  helper.pointer_x = x;
  helper.pointer_y = y;
  if (message.value("leave", false)) {
    if (g_inside) Crossing(helper, GDK_LEAVE_NOTIFY, x, y, state);
    g_inside = false;
    return;
  }
  if (!g_inside) Crossing(helper, GDK_ENTER_NOTIFY, x, y, state);
  g_inside = true;
  GdkWindow* window = ViewWindow(helper);
  if (!window) return;
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.time = EventTime();
  event->motion.x = event->motion.x_root = x;
  event->motion.y = event->motion.y_root = y;
  event->motion.state = state;
  Deliver(event, window, Pointer());
}

void HandleClick(Helper& helper, const json& message) {
  GdkWindow* window = ViewWindow(helper);
  if (!window) return;
  static const guint kButtons[] = {1, 3, 2};  // host: left, right, middle
  const int index = IntOf(message, "button");
  if (index < 0 || index > 2) return;
  const bool up = message.value("up", false);
  const double x = IntOf(message, "x"), y = IntOf(message, "y");
  helper.pointer_x = x;
  helper.pointer_y = y;
  auto send = [&](GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    event->button.time = EventTime();
    event->button.x = event->button.x_root = x;
    event->button.y = event->button.y_root = y;
    event->button.button = kButtons[index];
    event->button.state = GdkState(IntOf(message, "modifiers"));
    Deliver(event, window, Pointer());
  };
  if (!up && !gtk_widget_has_focus(GTK_WIDGET(helper.view))) gtk_widget_grab_focus(GTK_WIDGET(helper.view));
  if (up) {
    send(GDK_BUTTON_RELEASE);
  } else if (IntOf(message, "count") == 2) {
    send(GDK_2BUTTON_PRESS);  // the engine takes GTK's double press as the second press itself
  } else {
    g_clock_offset += 10000;
    send(GDK_BUTTON_PRESS);
  }
  FramesWanted(helper);
}

void HandleWheel(Helper& helper, const json& message) {
  GdkWindow* window = ViewWindow(helper);
  if (!window) return;
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.time = EventTime();
  event->scroll.x = event->scroll.x_root = IntOf(message, "x");
  event->scroll.y = event->scroll.y_root = IntOf(message, "y");
  event->scroll.direction = GDK_SCROLL_SMOOTH;
  // The host counts 120 a notch with up positive; GDK counts notches with down positive.
  event->scroll.delta_x = IntOf(message, "dx") / 120.0;
  event->scroll.delta_y = -IntOf(message, "dy") / 120.0;
  event->scroll.state = GdkState(IntOf(message, "modifiers"));
  Deliver(event, window, Pointer());
  FramesWanted(helper);
}

void HandleKey(Helper& helper, const json& message) {
  const int modifiers = IntOf(message, "modifiers");
  const guint keyval = KeyvalOf(IntOf(message, "key"), modifiers);
  if (keyval == GDK_KEY_VoidSymbol) return;
  // A character key without a command modifier arrives again as "text", which inserts it.
  // Delete maps to the DEL character but types nothing: it stays a key.
  const bool command = modifiers & (kControl | kAlt | kSuper);
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character >= 32 && character != 127 && !command) return;
  GdkWindow* window = gtk_widget_get_window(helper.window);
  if (!window) return;
  GdkEvent* event = gdk_event_new(message.value("up", false) ? GDK_KEY_RELEASE : GDK_KEY_PRESS);
  event->key.time = EventTime();
  event->key.keyval = keyval;
  event->key.hardware_keycode = static_cast<guint16>(IntOf(message, "scan"));
  event->key.state = GdkState(modifiers);
  event->key.string = g_strdup("");
  Deliver(event, window, Keyboard());
  FramesWanted(helper);
}

void HandleText(Helper& helper, const json& message) {
  const auto it = message.find("codepoint");
  if (it == message.end() || !it->is_number_unsigned()) return;
  const uint64_t codepoint = it->get<uint64_t>();
  // Control characters come as keys; what is left is typed text.
  if (codepoint < 32 || codepoint == 127 || codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF))
    return;
  char utf8[8] = {};
  g_unichar_to_utf8(static_cast<gunichar>(codepoint), utf8);
  webkit_web_view_execute_editing_command_with_argument(helper.view, "InsertText", utf8);
  FramesWanted(helper);
}

// The change goes to the view, not to its toplevel: a toplevel taking focus asks the display
// for the keyboard's modifiers on its own window, which an offscreen window does not have there
// (the display answers with an error that ends the program). The view, given the change as its
// toplevel would hand it on, marks the page focused and its window active itself.
void HandleFocus(Helper& helper, bool focused) {
  GtkWidget* view = GTK_WIDGET(helper.view);
  GdkWindow* window = ViewWindow(helper);
  if (!window) return;
  if (focused) gtk_widget_grab_focus(view);
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(window));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = focused;
  gdk_event_set_device(event, Keyboard());
  gtk_widget_send_focus_change(view, event);
  gdk_event_free(event);
  FramesWanted(helper);
}

}  // namespace drelk::browser
