#ifndef ZARVO_SETTINGSWINDOW_H
#define ZARVO_SETTINGSWINDOW_H

#include <QWidget>

#include <array>

class PortPage;
class QLabel;
class QPushButton;
class QTabWidget;

// The link's eight ports, a page each, and the settings file they are saved to: the
// file the link reads, or the user's own when there is none yet. Changes not saved
// yet mark the window as modified, and are not dropped without asking.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget *parent = nullptr);

    QString fileName() const { return mFileName; }
    PortPage *page(int port) const;
    // Writes every port's changed keys, or says why it cannot; true when written, or
    // when nothing had changed.
    bool save();
    // Reads the file again and shows what it says.
    void load();
    // Asks first when changes are not saved: Save, Discard or Cancel.
    void reload();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showMessage(const QString &text, bool passing = false);
    void updateModified();
    // What is not saved, port by port, by key; empty when nothing.
    QString unsavedChanges() const;
    // Whether the changes are saved or may go: true unless the user cancels or the
    // save fails.
    bool maySetChangesAside();

    QString mFileName;
    QLabel *mFileLabel = nullptr;
    QLabel *mMessage = nullptr;
    bool mMessagePasses = false; // the message said what Save did, which an edit outdates
    QTabWidget *mTabs = nullptr;
    QPushButton *mSaveButton = nullptr;
    QPushButton *mReloadButton = nullptr;
    QPushButton *mCloseButton = nullptr;
    std::array<PortPage *, 8> mPages = {};
};

#endif
