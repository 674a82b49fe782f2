#pragma once

// Finding a push button by the text it shows or its tool tip, as an
// operator would.

#include <QPushButton>
#include <QString>
#include <QWidget>

enum class ButtonLookup {
    Visible, // only a button on screen counts
    Any,     // hidden buttons count too
};

// The first button among `parent`'s descendants whose text is `text`, or
// null.
inline QPushButton* buttonWithText(QWidget* parent, const QString& text, ButtonLookup lookup = ButtonLookup::Visible)
{
    if (!parent)
        return nullptr;
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text && (lookup == ButtonLookup::Any || button->isVisible()))
            return button;
    }
    return nullptr;
}

// Clicks the button buttonWithText() finds; false when there is none.
inline bool clickButtonWithText(QWidget* parent, const QString& text, ButtonLookup lookup = ButtonLookup::Visible)
{
    QPushButton* button = buttonWithText(parent, text, lookup);
    if (button)
        button->click();
    return button != nullptr;
}

// The first button among `parent`'s descendants whose tool tip is `tip`,
// shown or not, or null.
inline QPushButton* buttonWithTip(QWidget* parent, const QString& tip)
{
    if (!parent)
        return nullptr;
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->toolTip() == tip)
            return button;
    }
    return nullptr;
}
