/*
 * Shows the tray icon, its tooltip and its menu over a private X connection served by one thread.
 * Install creates the icon window, asks a running tray to dock it and starts Run; from then until
 * the destructor has joined the thread, the X calls here are that thread's, and SetIcon,
 * SetMenuItems and TakeCommands only exchange data under mutex_. Run passes pointer events to
 * OnPointer, which opens nested popups and hands a chosen row to Choose, which stores the choice
 * and calls wake_. SetIcon and the destructor write to wakeFd_ to interrupt the poll.
 */
#include "platform/x11/TrayIcon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace drelk::platform {

namespace {

constexpr long kRequestDock = 0;    // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXembedMapped = 1;   // XEMBED_MAPPED
constexpr int kCommandShow = 1, kCommandQuit = 2, kCommandItem = 3;
constexpr unsigned long kBackground = 0x3c3c3c, kHighlight = 0x0060c0, kText = 0xf0f0f0, kGrey = 0x808080;
constexpr int64_t kTooltipDelayMs = 500;
constexpr std::size_t kTooltipMaxBytes = 127;  // the text the notification area shows at most

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// UTF-8 to the 16-bit characters a core font draws; a label that is not valid UTF-8 shows
// empty, characters beyond the basic plane as '?'.
std::vector<XChar2b> ToChar2b(const std::string& text) {
  std::vector<XChar2b> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes follow, -1 for a byte that cannot lead; the mask 0x3f >>
    // extra leaves its payload bits. For C3 A9, extra is 1, the lead gives 3 and the result is (3
    // << 6) | 0x29 = 0xE9, stored as the bytes 00 and E9.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= text.size()) return {};
    unsigned code = extra == 0 ? c : c & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return {};
      code = (code << 6) | (d & 0x3f);
    }
    i += extra + 1;
    if (code > 0xffff) code = '?';
    out.push_back(XChar2b{static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code & 0xff)});
  }
  return out;
}

// An item without children counts, enabled or not, and the walk down through children ends at such
// an item, so only an empty list gives false.
bool HasRunnable(const std::vector<TrayMenuItem>& items) {
  for (const auto& item : items)
    if (item.children.empty() || HasRunnable(item.children)) return true;
  return false;
}

}  // namespace

// One open menu window. popups_ holds them from the top menu down, each opened from the openRow of
// the one before it; x and y are screen coordinates, while a row's top counts from the window's
// top edge.
struct TrayIcon::Popup {
  struct Row {
    int command = 0;  // 0: separator
    // Points into menuItems_, or is null for the fixed rows and separators, so menuItems_ must not
    // change while a popup is open.
    const TrayMenuItem* item = nullptr;
    std::string label;
    bool enabled = true, checked = false, submenu = false;
    int top = 0, height = 0;
  };
  Window window = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<Row> rows;
  int highlighted = -1;
  int openRow = -1;  // the row whose submenu is open
};

std::vector<std::string> TrayIcon::TopLevelLabels(const std::vector<TrayMenuItem>& items) {
  // OpenPopup builds the same sequence of rows, with an empty label for a separator; the two have
  // to change together.
  std::vector<std::string> labels{"Show drelk", ""};
  for (const auto& item : items) labels.push_back(item.label);
  if (HasRunnable(items)) labels.push_back("");
  labels.push_back("Quit drelk");
  return labels;
}

TrayIcon::Placement TrayIcon::PlacePopup(int x, int y, int leftX, int bottomY, int width, int height, int screenWidth,
                                         int screenHeight) {
  // A 200 by 150 popup asked for at 1900,1070 on a 1920 by 1080 screen flips to 1700,920 when
  // leftX and bottomY name the same point. The clamp then keeps it on the screen; a popup larger
  // than the screen starts at 0, so its upper left part shows.
  Placement at{x, y};
  if (x + width > screenWidth) at.x = leftX - width;
  if (y + height > screenHeight) at.y = bottomY - height;
  at.x = std::clamp(at.x, 0, std::max(0, screenWidth - width));
  at.y = std::clamp(at.y, 0, std::max(0, screenHeight - height));
  return at;
}

TrayIcon::Result TrayIcon::Install(const std::string& name, const std::string& tooltip, TrayIconImage icon,
                                   std::function<void()> wake, Sharing sharing) {
  if (display_) return Result::Docked;
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return Result::NoDisplay;
  display_ = display;
  icon_ = std::move(icon);
  wake_ = std::move(wake);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kBackground;
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
                          LeaveWindowMask | PointerMotionMask;
  window_ = XCreateWindow(display, root, 0, 0, iconWidth_, iconHeight_, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window_, tooltip.c_str());
  tooltip_ = tooltip.substr(0, kTooltipMaxBytes);
  // A tray sizes its icons by the icon's minimum size hint.
  XSizeHints* size = XAllocSizeHints();
  if (size) {
    size->flags = PMinSize | PBaseSize;
    size->min_width = size->base_width = iconWidth_;
    size->min_height = size->base_height = iconHeight_;
    XSetWMNormalHints(display, window_, size);
    XFree(size);
  }
  XClassHint hint{const_cast<char*>("drelk"), const_cast<char*>("drelk")};
  XSetClassHint(display, window_, &hint);
  // Version 0 of the embedding protocol and the flag that asks the tray to map the window, which
  // is not mapped here. Format 32 data is passed as longs.
  const long info[2] = {0, kXembedMapped};
  XChangeProperty(display, window_, XInternAtom(display, "_XEMBED_INFO", False), XInternAtom(display, "_XEMBED_INFO", False),
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(info), 2);
  // A tray that starts later announces itself on the root window.
  XSelectInput(display, root, StructureNotifyMask);
  selection_ = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  // Asked after the root window's events are selected: a tray that takes the selection after this
  // answer still announces itself to Run, so none is missed in between.
  const bool tray = XGetSelectionOwner(display, selection_) != None;
  if (tray) Dock();
  XSync(display, False);
  sharing_ = std::move(sharing);
  if (sharing_.connected) sharing_.connected(display);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, once sharing_, wakeFd_ and the icon window are set, because Run uses them
  // without a lock. Until here `connected` could use the connection without competing with the
  // thread.
  thread_ = std::thread([this] { Run(); });
  return tray ? Result::Docked : Result::NoTray;
}

// Run calls this again when a tray announces itself, so the icon also docks with a tray that
// starts later. With no owner there is nobody to ask, and that announcement does the work.
void TrayIcon::Dock() {
  const Window owner = XGetSelectionOwner(display_, selection_);
  if (owner == None) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = owner;
  event.xclient.message_type = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = kRequestDock;
  event.xclient.data.l[2] = static_cast<long>(window_);
  XSendEvent(display_, owner, False, NoEventMask, &event);
  XFlush(display_);
}

void TrayIcon::SetIcon(TrayIconImage icon) {
  {
    std::lock_guard lock(mutex_);
    icon_ = std::move(icon);
    iconChanged_ = true;
  }
  // Drawing is left to the thread that owns the connection. The flag is set before the wake, so
  // the woken thread finds it.
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;
  }
}

void TrayIcon::SetMenuItems(std::vector<TrayMenuItem> items) {
  std::lock_guard lock(mutex_);
  // An open menu keeps showing the copy that OpenMenu made; the new items appear the next time it
  // opens.
  items_ = std::move(items);
}

std::vector<std::string> TrayIcon::TakeCommands() {
  std::lock_guard lock(mutex_);
  return std::exchange(commands_, {});
}

void TrayIcon::DrawIcon() {
  TrayIconImage icon;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the lock is not held while drawing. The flag is cleared under the same lock,
    // so an icon set after this copy raises it again and gets drawn in turn.
    icon = icon_;
    iconChanged_ = false;
  }
  const int w = iconWidth_, h = iconHeight_;
  // An icon whose pixel buffer is shorter than its size claims is not drawn, since the sampling
  // below indexes it without checks.
  if (w <= 0 || h <= 0 || icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() < static_cast<size_t>(icon.width) * icon.height * 4)
    return;
  const int screen = DefaultScreen(display_);
  XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap, 0,
                               nullptr, w, h, 32, 0);
  if (!image) return;
  image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * h));
  // Nearest sample of the icon at the size the tray gave, over the icon window's background.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A 64 pixel wide icon shown on 22 pixels takes column 21 * 64 / 22 = 61 for x 21.
      const uint8_t* p = &icon.rgba[(static_cast<size_t>(y * icon.height / h) * icon.width + x * icon.width / w) * 4];
      // Blends one channel toward 0x3c, the value of each channel of kBackground: 255 at alpha 128
      // gives (255 * 128 + 60 * 127) / 255 = 157.
      auto mix = [&](int c, int back) { return (p[c] * p[3] + back * (255 - p[3])) / 255; };
      const unsigned long pixel = (static_cast<unsigned long>(mix(0, 0x3c)) << 16) | (mix(1, 0x3c) << 8) | mix(2, 0x3c);
      XPutPixel(image, x, y, pixel);
    }
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XPutImage(display_, window_, gc, image, 0, 0, 0, 0, w, h);
  XFreeGC(display_, gc);
  // Frees the malloc'ed pixels along with the image, so no separate free belongs here.
  XDestroyImage(image);
}

void TrayIcon::Run() {
  const Atom manager = XInternAtom(display_, "MANAGER", False);
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // The sharer sees each event first; one it takes does not reach the icon or the menu.
      if (sharing_.event && sharing_.event(&event)) continue;
      switch (event.type) {
        case Expose:
          // An exposure can come as several events, and count is how many still follow, so only
          // the last one draws.
          if (event.xexpose.count != 0) break;
          if (event.xexpose.window == window_) DrawIcon();
          if (tooltipWindow_ != 0 && event.xexpose.window == tooltipWindow_) DrawTooltip();
          for (auto& popup : popups_)
            if (popup->window == event.xexpose.window) DrawPopup(*popup);
          break;
        case ConfigureNotify:
          if (event.xconfigure.window == window_ &&
              (event.xconfigure.width != iconWidth_ || event.xconfigure.height != iconHeight_)) {
            iconWidth_ = event.xconfigure.width;
            iconHeight_ = event.xconfigure.height;
            DrawIcon();
          }
          break;
        case ClientMessage:
          if (event.xclient.message_type == manager && static_cast<Atom>(event.xclient.data.l[1]) == selection_) Dock();
          break;
        case EnterNotify:
        case LeaveNotify:
          if (event.xcrossing.window != window_) break;
          // Entering then starts a new delay, and leaving does not. Motion over the icon only
          // updates the pointer position, so it does not restart the delay.
          HideTooltip();
          if (event.type == EnterNotify && popups_.empty() && !tooltip_.empty()) {
            pointerX_ = event.xcrossing.x_root;
            pointerY_ = event.xcrossing.y_root;
            tooltipDueMs_ = NowMs() + kTooltipDelayMs;
          }
          break;
        case ButtonPress:
        case ButtonRelease:
          HideTooltip();
          // With a menu open, the grab brings clicks from anywhere here. The menu opens on the
          // release, so the click that opened it is over before OnPointer could take it for a
          // choice.
          if (!popups_.empty()) {
            OnPointer(event.type, event.xbutton.x_root, event.xbutton.y_root, event.xbutton.button);
          } else if (event.xbutton.window == window_ && event.type == ButtonRelease) {
            if (event.xbutton.button == Button1) Choose(kCommandShow, nullptr);
            if (event.xbutton.button == Button3) OpenMenu(event.xbutton.x_root, event.xbutton.y_root);
          }
          break;
        case MotionNotify:
          if (!popups_.empty()) {
            OnPointer(MotionNotify, event.xmotion.x_root, event.xmotion.y_root, 0);
          } else if (event.xmotion.window == window_) {
            pointerX_ = event.xmotion.x_root;
            pointerY_ = event.xmotion.y_root;
          }
          break;
        case KeyPress:
          if (!popups_.empty() && XLookupKeysym(&event.xkey, 0) == XK_Escape) CloseMenu();
          break;
        default:
          break;
      }
    }
    XFlush(display_);
    if (tooltipDueMs_ >= 0 && NowMs() >= tooltipDueMs_) {
      tooltipDueMs_ = -1;
      ShowTooltip();
      XFlush(display_);
    }
    // A flush (and any round trip above) may have read events into the client's queue, where
    // poll cannot see them: handle those first, or a map's Expose or a click waits for the next
    // event to arrive.
    if (XQLength(display_) > 0) continue;
    // With no tooltip pending the wait has no limit; one due at 10500 when the clock says 10380
    // waits 120 ms.
    const int timeout = tooltipDueMs_ < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, tooltipDueMs_ - NowMs()));
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0) continue;
    if (fds[1].revents & POLLIN) {
      // One read takes the whole eventfd counter, so several wakes before it merge into one; stop_
      // and iconChanged_ tell what they were for.
      uint64_t count = 0;
      ssize_t got = read(wakeFd_, &count, sizeof count);
      (void)got;
      if (stop_) return;
      bool changed;
      {
        std::lock_guard lock(mutex_);
        changed = iconChanged_;
      }
      if (changed) DrawIcon();
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

void TrayIcon::LoadFont() {
  if (font_) return;  // loaded when first needed
  font_ = XLoadQueryFont(display_, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1");
  // This can fail too; measuring then goes by fixed sizes, and drawing uses the font the GC starts
  // with.
  if (!font_) font_ = XLoadQueryFont(display_, "fixed");
}

void TrayIcon::ShowTooltip() {
  if (tooltipWindow_ != 0 || !popups_.empty() || tooltip_.empty()) return;
  LoadFont();
  auto* font = static_cast<XFontStruct*>(font_);
  const auto text = ToChar2b(tooltip_);
  const int textWidth = font ? XTextWidth16(font, text.data(), static_cast<int>(text.size())) : 6 * static_cast<int>(text.size());
  const int width = textWidth + 12, height = (font ? font->ascent + font->descent : 13) + 8;
  const int screen = DefaultScreen(display_);
  // Below the icon where it fits, else above it: never over the icon or the pointer on it.
  int iconX = pointerX_, iconY = pointerY_;
  Window child = 0;
  XTranslateCoordinates(display_, window_, RootWindow(display_, screen), 0, 0, &iconX, &iconY, &child);
  // With the icon at y 1058 and 22 high, a tooltip of outer height 23 would start at 1082 and
  // leave a 1080 pixel screen, so it goes to 1056 - 23 = 1033 and ends above the icon. The 2 added
  // to width and height is the border.
  const Placement at = PlacePopup(pointerX_, iconY + iconHeight_ + 2, pointerX_, iconY - 2, width + 2, height + 2,
                                  DisplayWidth(display_, screen), DisplayHeight(display_, screen));
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = kBackground;
  attributes.border_pixel = kGrey;
  attributes.event_mask = ExposureMask;
  tooltipWindow_ = XCreateWindow(display_, RootWindow(display_, screen), at.x, at.y, width, height, 1, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask,
                                 &attributes);
  XStoreName(display_, tooltipWindow_, "drelk tray tooltip");
  XMapRaised(display_, tooltipWindow_);
}

void TrayIcon::HideTooltip() {
  // Also cancels a tooltip still waiting for its delay, so a click or a leave before then shows
  // none.
  tooltipDueMs_ = -1;
  if (tooltipWindow_ == 0) return;
  XDestroyWindow(display_, tooltipWindow_);
  tooltipWindow_ = 0;
}

void TrayIcon::DrawTooltip() {
  auto* font = static_cast<XFontStruct*>(font_);
  GC gc = XCreateGC(display_, tooltipWindow_, 0, nullptr);
  if (font) XSetFont(display_, gc, font->fid);
  XSetForeground(display_, gc, kText);
  const auto text = ToChar2b(tooltip_);
  XDrawString16(display_, tooltipWindow_, gc, 6, (font ? font->ascent : 11) + 4, text.data(), static_cast<int>(text.size()));
  XFreeGC(display_, gc);
}

void TrayIcon::OpenMenu(int x, int y) {
  HideTooltip();
  LoadFont();
  {
    std::lock_guard lock(mutex_);
    // The rows point into this copy while the menu is open, whereas SetMenuItems may replace
    // items_ at any moment.
    menuItems_ = items_;
  }
  OpenPopup(&menuItems_, true, x, y, x, y);
  if (popups_.empty()) return;
  // A grab needs a viewable window; the popup is override-redirect, so XMapRaised maps it without
  // waiting for a window manager. With owner_events False, pointer events are reported to this
  // window whichever popup lies under the pointer, which is why OnPointer works in screen
  // coordinates.
  const Window grab = popups_.front()->window;
  // Every click and key goes to the menu while it is open, so one outside closes it.
  XGrabPointer(display_, grab, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
               GrabModeAsync, None, None, CurrentTime);
  XGrabKeyboard(display_, grab, False, GrabModeAsync, GrabModeAsync, CurrentTime);
}

void TrayIcon::CloseMenu() {
  if (popups_.empty()) return;
  XUngrabPointer(display_, CurrentTime);
  XUngrabKeyboard(display_, CurrentTime);
  for (auto& popup : popups_) XDestroyWindow(display_, popup->window);
  popups_.clear();
}

void TrayIcon::OpenPopup(const std::vector<TrayMenuItem>* items, bool top, int x, int y, int leftX, int bottomY) {
  auto popup = std::make_unique<Popup>();
  auto* font = static_cast<XFontStruct*>(font_);
  const int lineHeight = (font ? font->ascent + font->descent : 13) + 8;
  auto add = [&](int command, const TrayMenuItem* item, std::string label, bool enabled, bool checked, bool submenu) {
    // The height so far is the new row's top. With a font 13 pixels high, the first row is at 0
    // and 21 high, the separator at 21 and 7 high, and the first item at 28.
    Popup::Row row{command, item, std::move(label), enabled, checked, submenu, popup->height,
                   command == 0 ? 7 : lineHeight};
    popup->height += row.height;
    popup->rows.push_back(std::move(row));
  };
  if (top) {
    add(kCommandShow, nullptr, "Show drelk", true, false, false);
    add(0, nullptr, "", false, false, false);
  }
  for (const auto& item : *items)
    add(kCommandItem, &item, item.label, item.enabled, item.checked, !item.children.empty());
  if (top) {
    if (HasRunnable(*items)) add(0, nullptr, "", false, false, false);
    add(kCommandQuit, nullptr, "Quit drelk", true, false, false);
  }
  int textWidth = 60;
  for (const auto& row : popup->rows) {
    const auto text = ToChar2b(row.label);
    if (font) textWidth = std::max(textWidth, XTextWidth16(font, text.data(), static_cast<int>(text.size())));
  }
  popup->width = textWidth + 44;  // check mark column and submenu arrow column
  // An empty list would give height 0, which X refuses for a window.
  popup->height = std::max(popup->height, 1);
  const int screen = DefaultScreen(display_);
  // Placed by its outer size: the border (1 pixel each side) lies outside width and height.
  const Placement at = PlacePopup(x, y, leftX, bottomY, popup->width + 2, popup->height + 2,
                                  DisplayWidth(display_, screen), DisplayHeight(display_, screen));
  popup->x = at.x;
  popup->y = at.y;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = kBackground;
  attributes.border_pixel = kGrey;
  attributes.event_mask = ExposureMask;
  popup->window = XCreateWindow(display_, RootWindow(display_, screen), popup->x, popup->y, popup->width,
                                popup->height, 1, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  XStoreName(display_, popup->window, "drelk tray menu");
  XMapRaised(display_, popup->window);
  popups_.push_back(std::move(popup));
}

void TrayIcon::DrawPopup(Popup& popup) {
  auto* font = static_cast<XFontStruct*>(font_);
  GC gc = XCreateGC(display_, popup.window, 0, nullptr);
  if (font) XSetFont(display_, gc, font->fid);
  // The background is painted here because OnPointer also redraws without an Expose, when the old
  // highlight is still on the window.
  XSetForeground(display_, gc, kBackground);
  XFillRectangle(display_, popup.window, gc, 0, 0, popup.width, popup.height);
  for (size_t i = 0; i < popup.rows.size(); ++i) {
    const auto& row = popup.rows[i];
    if (row.command == 0) {
      XSetForeground(display_, gc, kGrey);
      XDrawLine(display_, popup.window, gc, 4, row.top + 3, popup.width - 5, row.top + 3);
      continue;
    }
    if (static_cast<int>(i) == popup.highlighted && row.enabled) {
      XSetForeground(display_, gc, kHighlight);
      XFillRectangle(display_, popup.window, gc, 0, row.top, popup.width, row.height);
    }
    XSetForeground(display_, gc, row.enabled ? kText : kGrey);
    const int base = row.top + (font ? font->ascent : 11) + 4;
    const auto text = ToChar2b(row.label);
    XDrawString16(display_, popup.window, gc, 22, base, text.data(), static_cast<int>(text.size()));
    const int mid = row.top + row.height / 2;
    if (row.checked) {
      XPoint check[3] = {{6, static_cast<short>(mid)}, {9, static_cast<short>(mid + 3)}, {15, static_cast<short>(mid - 4)}};
      XSetLineAttributes(display_, gc, 2, LineSolid, CapRound, JoinRound);
      XDrawLines(display_, popup.window, gc, check, 3, CoordModeOrigin);
      XSetLineAttributes(display_, gc, 0, LineSolid, CapButt, JoinMiter);
    }
    if (row.submenu) {
      XPoint arrow[3] = {{static_cast<short>(popup.width - 14), static_cast<short>(mid - 4)},
                         {static_cast<short>(popup.width - 10), static_cast<short>(mid)},
                         {static_cast<short>(popup.width - 14), static_cast<short>(mid + 4)}};
      XFillPolygon(display_, popup.window, gc, arrow, 3, Convex, CoordModeOrigin);
    }
  }
  XFreeGC(display_, gc);
}

void TrayIcon::OnPointer(int type, int x, int y, unsigned button) {
  // The deepest popup under the pointer and its row.
  int level = -1, rowIndex = -1;
  // Searched from the last opened popup back, since a submenu moved to fit the screen may cover
  // its parent.
  for (int i = static_cast<int>(popups_.size()) - 1; i >= 0 && level < 0; --i) {
    const Popup& p = *popups_[i];
    if (x < p.x || y < p.y || x >= p.x + p.width || y >= p.y + p.height) continue;
    level = i;
    for (size_t r = 0; r < p.rows.size(); ++r)
      if (y - p.y >= p.rows[r].top && y - p.y < p.rows[r].top + p.rows[r].height) rowIndex = static_cast<int>(r);
  }
  if (level < 0) {
    if (type == ButtonPress) CloseMenu();  // a click outside the menu
    return;
  }
  // popups_ holds pointers, so this reference and `row` stay valid when OpenPopup below grows the
  // vector.
  Popup& popup = *popups_[level];
  const Popup::Row* row = rowIndex >= 0 ? &popup.rows[rowIndex] : nullptr;
  // A press or release on a submenu row counts as hovering it: it opens an enabled submenu and
  // never chooses the row.
  if (type == MotionNotify || (row && row->submenu)) {
    if (popup.highlighted != rowIndex) {
      popup.highlighted = rowIndex;
      DrawPopup(popup);
    }
    // Hovering a row closes deeper submenus that belong to other rows and opens its own.
    if (popup.openRow != rowIndex) {
      while (static_cast<int>(popups_.size()) > level + 1) {
        XDestroyWindow(display_, popups_.back()->window);
        popups_.pop_back();
      }
      popup.openRow = -1;
      if (row && row->submenu && row->enabled) {
        popup.openRow = rowIndex;
        const int top = popup.y + row->top;
        // The submenu goes to the right of this popup with its top level with the row's. Without
        // room there it flips to end at popup.x, and near the bottom of the screen it ends level
        // with the row's lower edge.
        OpenPopup(&row->item->children, false, popup.x + popup.width + 2, top, popup.x, top + row->height);
      }
    }
    return;
  }
  // A choice is made on the release, so a press dragged to another row picks the row where the
  // button is let go. Presses, other buttons, separators and disabled rows do nothing.
  if (type != ButtonRelease || (button != Button1 && button != Button3) || !row || row->command == 0 || !row->enabled) return;
  Choose(row->command, row->item);
}

void TrayIcon::Choose(int command, const TrayMenuItem* item) {
  // The lock ends with this block, so wake_ below runs without it and may lead straight to
  // TakeCommands. The choice is stored before that wake, so the woken side finds it.
  if (command == kCommandItem && item) {
    std::lock_guard lock(mutex_);
    commands_.push_back(item->id);
  } else if (command == kCommandShow) {
    show_ = true;
  } else if (command == kCommandQuit) {
    quit_ = true;
  }
  CloseMenu();
  if (wake_) wake_();
}

// Defined here, where Popup is a complete type, as destroying the list of popups requires.
TrayIcon::TrayIcon() = default;

TrayIcon::~TrayIcon() {
  if (!display_) return;
  if (thread_.joinable()) {
    // Set before the write, so the woken thread sees it. After the join no other thread here uses
    // the connection, and the calls below can release what the thread left open.
    stop_ = true;
    const uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;
    thread_.join();
  }
  CloseMenu();
  HideTooltip();
  if (font_) XFreeFont(display_, static_cast<XFontStruct*>(font_));
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

}  // namespace drelk::platform
