// SPDX-License-Identifier: MIT
#include "app/accessibility/memo_accessibility.h"

#include "app/accessibility/line_changes.h"
#include "app/accessibility/memo_accessible.h"
#include "app/accessibility/memo_announcer.h"
#include "app/display_text.h"
#include "app/memo_observer.h"
#include "app/memo_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

// A child of the display, which it follows for as long as both live.
class MemoAccessibility : public QObject, public MemoObserver
{
public:
    MemoAccessibility(MemoView& display, QAbstractButton* button, MemoAccessibilityOptions options)
        : QObject(&display), m_display(display), m_button(button), m_options(std::move(options))
    {
        m_textNews.setSingleShot(true);
        connect(&m_textNews, &QTimer::timeout, this, &MemoAccessibility::tellTextNews);
        display.addObserver(*this);
    }

    void lineAdded(std::string_view bytes) override
    {
        // Asked anew for each line. While nobody listens, m_toldLines stays as it was, so the next
        // news is the difference from what was last told.
        if (!m_options.listening())
            return;
        notice().lineAdded(displayText(bytes));
        scheduleTextNews();
    }
    void cleared() override
    {
        if (!m_options.listening())
            return;
        notice().cleared();
        scheduleTextNews();
    }
    void rowsChanged() override {}

private:
    MemoAnnouncer& notice()
    {
        if (!m_notice)
            m_notice = new MemoAnnouncer(&m_display, m_options.nowMs);
        return *m_notice;
    }
    void scheduleTextNews()
    {
        // A pending timer is left to run: restarting it for each line would put the news off for
        // as long as a burst lasts. Lines that come meanwhile are not lost, as tellTextNews()
        // reads the view when the timer fires.
        if (m_textNews.isActive())
            return;
        const std::int64_t since = m_options.nowMs() - m_lastTextNews;
        // With news last told at 1000, a line at 1100 waits 150 ms. One at 1400 waits 0, which
        // still means after the event loop gets control back.
        m_textNews.start(static_cast<int>(std::max<std::int64_t>(0, kTextNewsMs - since)));
    }
    void tellTextNews()
    {
        m_lastTextNews = m_options.nowMs();
        // Read once, so that the lines told and the lines kept for the next comparison are the
        // same.
        QStringList now = m_display.linesInView();
        announceLineChange(&m_display, m_toldLines, now);
        m_toldLines = std::move(now);
        // The button's description is the lines in view: a reader must not keep an old one.
        if (m_button && QAccessible::isActive()) {
            QAccessibleEvent changed(m_button.data(), QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&changed);
        }
    }

    MemoView& m_display;
    QPointer<QAbstractButton> m_button;
    MemoAccessibilityOptions m_options;
    MemoAnnouncer* m_notice = nullptr; // a child of the display, made at the first news heard
    QTimer m_textNews;
    // One full interval before zero, so the first news has no wait even on a clock that starts at
    // 0.
    std::int64_t m_lastTextNews = -kTextNewsMs;
    QStringList m_toldLines; // the display's lines as assistive technology was last told them
};

} // namespace

MemoAccessibilityOptions systemAccessibility()
{
    return {[] { return QAccessible::isActive(); },
            [] {
                // A steady clock, because a change of the system time would stretch or cut the
                // waits.
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            }};
}

void attachMemoAccessibility(MemoView& display, QAbstractButton* button, MemoAccessibilityOptions options)
{
    installMemoAccessibility();
    if (button)
        labelButtonBy(*button, display);
    // Owned by the display as its parent, so no pointer is kept here.
    new MemoAccessibility(display, button, std::move(options));
}
