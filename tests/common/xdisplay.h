#pragma once

// A look at an X display from outside the program under test, through XCB:
// the windows it shows (title and WM_CLASS) and a picture of the whole
// screen. Link with xcb (the `vantrel_xcb` target of tests/CMakeLists.txt).

#include <QImage>
#include <QList>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace xdisplay {

struct Window {
    quint32 id = 0;
    QString title;       // _NET_WM_NAME, else WM_NAME
    QString instance;    // WM_CLASS, first part
    QString className;   // WM_CLASS, second part
};

class Connection
{
public:
    // `display` as in DISPLAY (":5"); empty: the DISPLAY of this process.
    explicit Connection(const QString& display = QString())
    {
        const QByteArray name = display.toLocal8Bit();
        connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), &screenNumber);
        if (xcb_connection_has_error(connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.rem)
            screen = it.data;
    }
    ~Connection() { xcb_disconnect(connection); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isValid() const { return screen != nullptr; }

    // Every window that is shown (viewable) and has a WM_CLASS, at any depth
    // (a window manager puts the program's windows into frames).
    QList<Window> shownWindows()
    {
        QList<Window> windows;
        if (isValid())
            collect(screen->root, 0, windows);
        return windows;
    }

    // The whole screen, or a null image.
    QImage grabScreen()
    {
        if (!isValid() || screen->root_depth != 24)
            return QImage();
        const int width = screen->width_in_pixels;
        const int height = screen->height_in_pixels;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                              uint16_t(width), uint16_t(height), ~0u),
                                nullptr),
            &std::free);
        if (!reply || xcb_get_image_data_length(reply.get()) < width * height * 4)
            return QImage();
        return QImage(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_RGB32).copy();
    }

    // Asks a window to close, as a window manager's close button does
    // (WM_DELETE_WINDOW).
    void closeWindow(quint32 window)
    {
        if (!isValid())
            return;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        sync();
    }

    // Waits until the server has carried out every request sent so far. A
    // request written just before the connection closes may otherwise never
    // be carried out: a busy server that sees the hang-up before it reads the
    // socket drops the client with whatever it had not read yet.
    void sync()
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

private:
    QByteArray property(quint32 window, xcb_atom_t atom)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                                   nullptr),
            &std::free);
        if (!reply)
            return QByteArray();
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(qstrlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void collect(quint32 window, int depth, QList<Window>& windows)
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
        if (!tree || depth > 4)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t child = children[i];
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, child), nullptr),
                &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            const QList<QByteArray> wmClass = property(child, XCB_ATOM_WM_CLASS).split('\0');
            if (wmClass.size() >= 2) {
                Window found;
                found.id = child;
                found.instance = QString::fromLocal8Bit(wmClass.at(0));
                found.className = QString::fromLocal8Bit(wmClass.at(1));
                const QByteArray utf8 = property(child, atom("_NET_WM_NAME"));
                found.title = utf8.isEmpty() ? QString::fromLatin1(property(child, XCB_ATOM_WM_NAME))
                                             : QString::fromUtf8(utf8);
                windows << found;
            }
            collect(child, depth + 1, windows);
        }
    }

    xcb_connection_t* connection = nullptr;
    int screenNumber = 0;
    xcb_screen_t* screen = nullptr;
};

} // namespace xdisplay
