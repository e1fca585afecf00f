// SPDX-License-Identifier: MIT
// Drag and drop onto the window: a drag that carries exactly one local file is taken, as
// a copy, anywhere on the window, also over its text boxes (which would otherwise take
// the file's address as text); the file is handed on once the drop is over.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QDropEvent;
class QWidget;

namespace marovin {

class drop_loader : public QObject {
    Q_OBJECT
  public:
    // Makes `window` accept drops and watches it and the text boxes it holds now. While
    // `taking()` is true a dropped file is taken, and `load(path)` runs after the drop.
    drop_loader(QWidget* window, std::function<bool()> taking,
                std::function<void(const QString& path)> load);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Accepts a drag of one local file, loading it when dropped; false for any other.
    bool take_file_drag(QDropEvent* event);

    QWidget* window_;
    std::function<bool()> taking_;
    std::function<void(const QString& path)> load_;
};

} // namespace marovin
