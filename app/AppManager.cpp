#include "AppManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <cstring>

#include "AppValues.h"
#include "CommandText.h"
#include "SettingsKeys.h"

// Q_INIT_RESOURCE must be used outside any namespace; the resources live in
// this static library, so the program and the tests both get them here.
static void initAppResources() {
    Q_INIT_RESOURCE(resources);
}

AppManager* AppManager::instance() {
    static AppManager* manager = new AppManager;
    return manager;
}

AppManager::AppManager()
    : m_registrySettings(new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                       SettingsKeys::kStoreOrganization,
                                       SettingsKeys::kStoreApplication, this)),
      m_iniSettings(new QSettings(SettingsKeys::kIniFileName, QSettings::IniFormat, this)) {
    initAppResources();
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
}

QString AppManager::addressToText(uint8_t address) {
    return QString::asprintf("0x%02X", address);
}

bool AppManager::addressFromText(const QString& text, uint8_t& address) {
    // Decimal first, then hexadecimal; a failure leaves address 0.
    uint32_t value = 0;
    const bool ok = parseDecValue(text, value, 0xFF) || parseHexValue(text, value, 0xFF);
    address = ok ? static_cast<uint8_t>(value) : 0;
    return ok;
}

namespace {

int hexDigit(QChar c) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) return c.unicode() - 'A' + 10;
    return -1;
}

// QSettings turns "@Variant(...)" and "@DateTime(...)" values into objects
// through QDataStream, which trusts the counts in the data: one such value in
// a corrupt or hostile file makes it allocate without bound and ends the
// program as soon as any key of its group is read. The program never writes
// such values. The file is decoded as QSettings decodes a value: quotes only
// group and are dropped, a backslash before a line end continues the line,
// \a \b \f \n \r \t \v \" \? \' \\ stand for their characters, \x and octal
// digits for a code, and any other escape is dropped whole (`keepUnknown`
// keeps its character instead: the check below tries both readings, so a
// spelling slips through only if it slips through both).
QString decodeAsSettingsValue(const QString& text, bool keepUnknown) {
    QString decoded;
    decoded.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"')) continue;
        if (c != QLatin1Char('\\')) {
            decoded += c;
            continue;
        }
        if (++i == text.size()) break;
        const char next = text[i].toLatin1();
        static const char kNamed[] = "a\ab\bf\fn\nr\rt\tv\v\"\"\?\?''\\\\";
        const char* named = next ? std::strchr(kNamed, next) : nullptr;
        if (named && (named - kNamed) % 2 == 0) {
            decoded += QLatin1Char(named[1]);
            continue;
        }
        if (next == '\n' || next == '\r') {
            // \r\n and \n\r are one line end
            if (i + 1 < text.size() && (text[i + 1] == QLatin1Char('\n') ||
                                        text[i + 1] == QLatin1Char('\r')) &&
                text[i + 1] != text[i])
                ++i;
            continue;
        }
        int base = 0;
        if (next == 'x') {
            base = 16;
            ++i;
        } else if (next >= '0' && next <= '7') {
            base = 8;
        } else {
            if (keepUnknown) decoded += text[i];
            continue;  // an unknown escape: QSettings skips it
        }
        uint value = 0;
        bool any = false;
        for (; i < text.size(); ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0 || digit >= base) break;
            value = (value * base + static_cast<uint>(digit)) & 0xFFFF;
            any = true;
        }
        --i;  // the loop above stopped on the first non-digit
        if (any) decoded += QChar(static_cast<ushort>(value));
    }
    return decoded;
}

bool holdsSerializedValue(const QByteArray& raw) {
    // With its size: Qt 5 stops a QByteArray at its first NUL otherwise.
    const QString text = QString::fromLatin1(raw.constData(), raw.size());
    for (const bool keepUnknown : {false, true}) {
        const QString decoded = decodeAsSettingsValue(text, keepUnknown);
        if (decoded.contains(QLatin1String("@Variant(")) ||
            decoded.contains(QLatin1String("@DateTime(")))
            return true;
    }
    return false;
}

}  // namespace

// Both files (the INI file and the platform store) are QSettings files the user
// or another program can edit, so both are checked before they are parsed.
void AppManager::setAsideUnsafeSettingsFile(QSettings*& settings) {
    const QString path = settings->fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !holdsSerializedValue(file.readAll())) return;
    file.close();
    const QString aside = path + QStringLiteral(".bad");
    QFile::remove(aside);
    const bool moved = QFile::rename(path, aside);
    // A fresh QSettings on the same path: the old one has the file's text.
    // On this platform the native format is the INI format.
    const QSettings::Format format = settings->format();
    delete settings;
    settings = new QSettings(moved ? path : QStringLiteral("/dev/null"), format, this);
    const QString note =
        moved ? QStringLiteral(
                    "%1 holds values this program never writes and cannot be read "
                    "safely; it was moved to %2 and the default settings are used.")
                    .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside))
              : QStringLiteral(
                    "%1 holds values this program never writes and cannot be read "
                    "safely; it could not be moved aside, so the default settings "
                    "are used and no settings will be saved.")
                    .arg(QDir::toNativeSeparators(path));
    qWarning("%s", qPrintable(note));
    if (!m_settingsNote.isEmpty()) m_settingsNote += QStringLiteral("\n\n");
    m_settingsNote += note;
}

bool AppManager::loadSettings() {
    using namespace SettingsKeys;
    m_settingsNote.clear();
    setAsideUnsafeSettingsFile(m_iniSettings);
    setAsideUnsafeSettingsFile(m_registrySettings);
    QSettings& ini = *m_iniSettings;

    ini.beginGroup(kGroupApplication);
    AppValues::setAppName(ini.value(kAppName, AppValues::kDefaultAppName).toString());
    QCoreApplication::setOrganizationName(kOrganizationName);
    QCoreApplication::setOrganizationDomain(kOrganizationDomain);
    QCoreApplication::setApplicationName(AppValues::appName());

    // An unreadable or out-of-range period would make the auto-read timer spin
    // or stall: keep it inside the range the timeout dialog offers.
    bool ok = false;
    int timeout = ini.value(kAutoReadTimeout, AppValues::kDefaultAutoReadTimeout).toInt(&ok);
    if (!ok) timeout = AppValues::kDefaultAutoReadTimeout;
    AppValues::setAutoReadTimeout(
        qBound(AppValues::kMinAutoReadTimeout, timeout, AppValues::kMaxAutoReadTimeout));
    AppValues::setAutoRead(ini.value(kAutoRead, true).toBool());
    ini.endGroup();

    ini.beginGroup(kGroupDevice);
    uint8_t address = 0;
    const bool converted = addressFromText(ini.value(kAddress, 42).toString(), address);
    AppValues::setDeviceAddress(address);
    ini.endGroup();
    return converted;
}

namespace {

// Writes the settings out and says whether that worked; QSettings keeps the old
// file when it cannot write the new one whole.
bool syncSettings(QSettings& settings, QString* error) {
    settings.sync();
    if (settings.status() == QSettings::NoError) return true;
    if (error) {
        *error = settings.status() == QSettings::AccessError
                     ? QStringLiteral("%1 could not be written (disk full or read-only?)")
                           .arg(QDir::toNativeSeparators(
                               QFileInfo(settings.fileName()).absoluteFilePath()))
                     : QStringLiteral("%1 is not a readable settings file")
                           .arg(QDir::toNativeSeparators(settings.fileName()));
    }
    return false;
}

}  // namespace

bool AppManager::saveSettings(QString* error) {
    using namespace SettingsKeys;
    QSettings& ini = *m_iniSettings;
    ini.beginGroup(kGroupApplication);
    ini.setValue(kAppName, AppValues::appName());
    ini.setValue(kAutoReadTimeout, AppValues::autoReadTimeout());
    ini.setValue(kAutoRead, AppValues::autoRead());
    ini.endGroup();
    ini.beginGroup(kGroupDevice);
    ini.setValue(kAddress, addressToText(AppValues::deviceAddress()));
    ini.endGroup();
    // This object lives until exit, past the event loop that would flush it.
    return syncSettings(ini, error);
}

bool AppManager::saveWindowGeometry(const QPoint& position, const QSize& size, QString* error) {
    using namespace SettingsKeys;
    m_iniSettings->beginGroup(kGroupApplication);
    m_iniSettings->setValue(kWindowPosition, position);
    m_iniSettings->setValue(kWindowSize, size);
    m_iniSettings->endGroup();
    return syncSettings(*m_iniSettings, error);
}

void AppManager::loadWindowGeometry(QPoint& position, QSize& size) {
    using namespace SettingsKeys;
    m_iniSettings->beginGroup(kGroupApplication);
    position = m_iniSettings->value(kWindowPosition, position).toPoint();
    size = m_iniSettings->value(kWindowSize, size).toSize();
    m_iniSettings->endGroup();
}
