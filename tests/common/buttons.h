#pragma once

// Finding a push button by the text it shows, as an operator would.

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
