// The pieces the contact and group forms are built from: their secondary texts, their error
// banner and the people picked on them.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QLabel;

namespace tallowmark {

class FormColumn;
class ResultBanner;

namespace chatform {

// A wrapping plain-text label in the secondary text colour.
QLabel *secondaryText(const QString &text, const QString &name);
// A hidden error banner titled `title`, added to the form.
ResultBanner *addErrorBanner(FormColumn *form, const QString &title, const QString &name);
// Shows the error under `title`, or hides the banner when there is none.
void showError(ResultBanner *banner, const std::optional<QString> &error, const QString &title);
// Picks the VLAD, or drops it when it was picked.
void togglePicked(QStringList &picked, const QString &vladHex);

} // namespace chatform

} // namespace tallowmark
