// Process-wide holder of the program's settings: the INI file in the working
// directory and the one key kept in the platform settings store.
#pragma once
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

class QSettings;

class AppManager : public QObject {
    Q_OBJECT
  public:
    static AppManager* instance();

    // Reads the settings file into the application values and sets the
    // application's names. Returns whether the address text converted.
    // A settings file (this one or the platform store) holding serialized
    // values is set aside first (settingsNote()).
    bool loadSettings();
    // Why a settings file was not used, for the user; empty when both were.
    QString settingsNote() const { return m_settingsNote; }
    // Both write the settings file at once; false (and error, when given, says
    // why) when it could not be written, e.g. on a full or read-only disk.
    bool saveSettings(QString* error = nullptr);
    bool saveWindowGeometry(const QPoint& position, const QSize& size, QString* error = nullptr);
    // Overwrites position and size with the stored ones; the values passed
    // in are the defaults.
    void loadWindowGeometry(QPoint& position, QSize& size);

    QSettings* registrySettings() const { return m_registrySettings; }
    QSettings* iniSettings() const { return m_iniSettings; }

    // Text form of the stored address and its conversion back.
    static QString addressToText(uint8_t address);
    static bool addressFromText(const QString& text, uint8_t& address);

  private:
    AppManager();
    // Moves a file holding serialized values to <file>.bad before anything
    // parses it and makes `settings` anew on the (now missing) file.
    void setAsideUnsafeSettingsFile(QSettings*& settings);

    QSettings* m_registrySettings;
    QSettings* m_iniSettings;
    QString m_settingsNote;
};
