/*
 * Checks how camera records are loaded from config/camera.json, changed in memory and saved again,
 * judged by the records returned, the files left on disk and the texts logged. A typical test
 * makes a TempWorkDir, writes a camera.json, starts a MessageCapture and only then constructs
 * ztCameraConfig, because the constructor already loads the file and logs what it met. Load
 * problems and backups are tied together: a load that ends with keepsWarning makes the next save
 * move the old file to camera.json.bak first. The field tables and helpers at the top are shared,
 * while files and configurations are made anew in each test.
 */
#include "camera/ztCameraConfig.h"

#include "FifoRescue.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Relative, like the path in the logged texts, so it only means the right file while the process
// runs inside the test's temporary folder. The logged form has a leading "./", which is why the
// message texts below spell the path out instead of using this constant.
const QString cameraFile = QStringLiteral("config/camera.json");
const QString backupFile = QStringLiteral("config/camera.json.bak");
const QString saveWarning = QStringLiteral(
    "Couldn't open save file -  \"./config/camera.json\"  -  ztCameraConfig::saveJsonToFile");
// The line that ends the warnings of a load that met anything the records cannot hold.
const QString keepsWarning = QStringLiteral(
    "./config/camera.json: the next save keeps this file as ./config/camera.json.bak first - "
    "ztCameraConfig::load");

// A warning of the load about camera.json.
QString loadWarning(const QString& text)
{
    // The texts are compared whole, so a changed blank or dash in the logged message fails the
    // tests that use this.
    return QStringLiteral("./config/camera.json: ") + text + QStringLiteral(" - ztCameraConfig::load");
}

// The texts of the captured messages of one level.
QStringList textsOf(const MessageCapture& messages, QtMsgType type)
{
    // Keeps the order of capture, so a comparison with an expected list checks the order of the
    // messages as well as their texts.
    QStringList texts;
    for (const MessageCapture::Message& m : messages.messages()) {
        if (m.type == type)
            texts << m.text;
    }
    return texts;
}

// Every field of CameraRecord, in declaration order.
const QStringList allFields = {
    "id",     "type",     "save",           "loop",     "showname",   "key",
    "width",  "height",   "zoom",           "format",   "folder",     "save_img_suffix",
    "algorithm", "rely_on_camera", "exposure", "board_type", "board_num", "gain",
    "auto_open", "camera_file", "userFlag", "state",
};

// A field by name, so that tables can say which field they check.
QVariant field(const CameraRecord& r, const QString& name)
{
    // The names match those in allFields and readDefaults. A field added to CameraRecord needs an
    // entry in all three, or the table-driven checks pass it by.
    if (name == "id") return r.id;
    if (name == "type") return r.type;
    // Read as int because the expected values in the tables are plain ints, for example 44 for
    // "save".
    if (name == "save") return int(r.save);
    if (name == "loop") return int(r.loop);
    if (name == "showname") return r.showname;
    if (name == "key") return r.key;
    if (name == "width") return r.width;
    if (name == "height") return r.height;
    if (name == "zoom") return r.zoom;
    if (name == "format") return r.format;
    if (name == "folder") return r.folder;
    if (name == "save_img_suffix") return r.save_img_suffix;
    if (name == "algorithm") return r.algorithm;
    if (name == "rely_on_camera") return r.rely_on_camera;
    if (name == "exposure") return r.exposure;
    if (name == "board_type") return r.board_type;
    if (name == "board_num") return r.board_num;
    if (name == "gain") return r.gain;
    if (name == "auto_open") return r.auto_open;
    if (name == "camera_file") return r.camera_file;
    if (name == "userFlag") return r.userFlag;
    if (name == "state") return r.state;
    // An unknown name gives an invalid QVariant. Two of these compare equal, so a name listed in
    // allFields but not handled here would never show up in differences.
    return QVariant();
}

// The fields in which a and b differ, but those in skip.
QStringList differences(const CameraRecord& a, const CameraRecord& b, const QStringList& skip = {})
{
    // Returning the names instead of a bool makes a failed comparison with an empty list print
    // which field is off.
    QStringList names;
    for (const QString& f : allFields) {
        if (!skip.contains(f) && field(a, f) != field(b, f))
            names << f;
    }
    return names;
}

// The values a camera object without members reads as.
const QVariantMap readDefaults = {
    {"id", 0}, {"type", 0}, {"save", 0}, {"loop", 0}, {"showname", QString()},
    {"key", QStringLiteral("cam")}, {"width", 1280}, {"height", 960}, {"zoom", 0},
    {"format", 0}, {"folder", QStringLiteral(".\\")}, {"save_img_suffix", QStringLiteral(".BMP")},
    {"algorithm", 0}, {"rely_on_camera", QString()}, {"exposure", 0}, {"board_type", 0},
    {"board_num", 0}, {"gain", 0}, {"auto_open", true}, {"camera_file", QString()},
    {"userFlag", true}, {"state", 0},
};

// Text of a camera.json with one camera "cam" made of the given object text.
QByteArray oneCamera(const QByteArray& cameraObject)
{
    return "{\n    \"devices\": {\n        \"cam\": " + cameraObject + "\n    }\n}\n";
}

QJsonObject readBack(const TempWorkDir& dir)
{
    // Text that does not parse gives an empty object, so a broken or missing result shows up as a
    // failed comparison of keys or values in the caller.
    return QJsonDocument::fromJson(dir.readFile(cameraFile)).object();
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and System are needed to see everything a save might leave behind. System also brings
    // in entries that are neither files nor folders, such as the FIFO in noSaveOverWhatIsNoFile.
    // The result is sorted by name without regard to case, the default of QDir.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

// Every field set to something other than its default.
CameraRecord fullRecord(const QString& key, int seed, int format)
{
    // The seed shifts the numbers and goes into most of the texts, so records made with different
    // seeds can be told apart: seed 0 gives width 2048 and showname ending in 0, seed 1 gives 2049
    // and 1.
    CameraRecord r;
    r.id = 7 + seed;
    r.type = 142 + seed;
    // Fits a uint8_t up to seed 55. atomicSave goes up to seed 79, where 279 wraps to 23, which
    // does no harm there because it compares no field values.
    r.save = uint8_t(200 + seed);
    r.loop = uint8_t(3 + seed);
    // A letter outside ASCII, so that a round trip also covers the text encoding of the file.
    r.showname = QStringLiteral("Kamera \u00e4 %1").arg(seed);
    r.key = key;
    r.width = 2048 + seed;
    r.height = 1536 + seed;
    r.zoom = 2 + seed;
    r.format = format;
    // The backslashes, one of them at the very end, must be escaped in JSON; a writer that failed
    // to do so would escape the closing quote.
    r.folder = QStringLiteral("D:\\images\\%1\\").arg(key);
    // Has to be a suffix the load accepts, or the round trip would come back with ".BMP".
    // "img_0*.PnG" is a word run, one star and a known extension in mixed case.
    r.save_img_suffix = QStringLiteral("img_%1*.PnG").arg(seed);
    r.algorithm = 9 + seed;
    r.rely_on_camera = QStringLiteral("other%1").arg(seed);
    r.exposure = -15000 - seed;
    r.board_type = 4 + seed;
    r.board_num = -1 - seed;
    r.gain = 12 + seed;
    r.auto_open = false;
    r.camera_file = QStringLiteral("cam%1.ccf").arg(seed);
    r.userFlag = false;
    // Not saved in the file, so a round trip brings back another value; roundTrip skips this field
    // and userFlag for that reason.
    r.state = CameraState::Running;
    return r;
}

// Limits the size of every file this process writes, for the life of the
// object. Works for root too, which a read-only folder does not stop.
class FileSizeLimit
{
public:
    // Changes a setting of the whole process, not just of the file under test, so objects of this
    // class belong in a short block around the save that is to fail. Check isActive before relying
    // on the limit.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Both the soft and the hard limit are remembered here, before anything is changed, for
        // the destructor to put back.
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // a write past the limit fails with EFBIG instead of killing us
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starting from the previous values leaves the hard limit as it was. A process without
        // privileges may raise its soft limit again only up to the hard one, so lowering both
        // would make the limit permanent.
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undone in reverse order: the limit goes first, so no write can run into it once SIGXFSZ has
    // its old and possibly fatal handling back.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // False when setrlimit refused the limit. A test that went on regardless would see its save
    // succeed and blame the wrong code.
    bool isActive() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

} // namespace

// Holds the test functions as private slots, which QtTest finds through the meta-object and runs
// one by one. A slot named x_data fills a table first, and x then runs once per row, fetching the
// columns by name with QFETCH. The slots keep no state in the object, so a single test or row can
// be run alone from the command line.
class tst_ztCameraConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void unreadableFile_data();
    void unreadableFile();
    void cameraKeyMessages();
    void repeatedNames_data();
    void repeatedNames();
    void memberValues_data();
    void memberValues();
    void memberWarnings_data();
    void memberWarnings();
    void saveImgSuffix_data();
    void saveImgSuffix();
    void reloadKeepsStoredRecords();

    void saveWithNoRecords();
    void saveWritesEveryMember();
    void formatWritten_data();
    void formatWritten();
    void saveWithoutConfigFolder();
    void roundTrip();
    void olderFileReadsAsBefore();

    void atomicSave_data();
    void atomicSave();
    void backupOfUnparsableFile_data();
    void backupOfUnparsableFile();
    void backupOnlyOnce();
    void backupFollowsLastLoad();
    void backupCannotBeKept();
    void staleTemporaryFilesRemoved();
    void noSaveOverWhatIsNoFile();

    void getCamera();
    void updateCameraWithOtherKey();
    void setCamera();
    void removeCamera();
    void cameraNames();
    void concurrentAccess();
};

// QtTest calls this once before the first test. Messages written with plain qDebug belong to the
// category "default", hence the rule set here.
void tst_ztCameraConfig::initTestCase()
{
    // a system qtlogging.ini may turn debug output off; the debug texts are checked here
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
}

// A null QByteArray stands for no file and an empty one for a file of zero bytes. The two rows
// differ in outcome: a missing file is no reason for a warning, an empty one is.
void tst_ztCameraConfig::unreadableFile_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("failMessage");
    QTest::addColumn<QString>("warning");    // empty: none

    QTest::newRow("no file") << QByteArray() << true << QString();
    // An empty object counts as a failed read in the debug text but brings no warning, as nothing
    // in it would be lost by a save.
    QTest::newRow("empty object") << QByteArray("{}") << true << QString();
    QTest::newRow("empty file") << QByteArray("") << true
                                << "is not valid JSON: illegal value at line 1, column 1; no camera read";
    // Column 30 is the brace after the comma: the comma behind "id": 1 is the 29th character of
    // the line.
    QTest::newRow("syntax error")
        << QByteArray(R"({"devices": {"cam": {"id": 1,}}})") << true
        << "is not valid JSON: object is missing after a comma at line 1, column 30; no camera read";
    QTest::newRow("array top level") << QByteArray(R"([{"devices": {"cam": {}}}])") << true
                                     << "holds an array, not a JSON object; no camera read";
    // From here on the top level is a filled object, so the "fail to read" text is not expected
    // even where no camera comes out of it.
    QTest::newRow("devices an array")
        << QByteArray(R"({"devices": [{"id": 1}]})") << false
        << "\"devices\": expected an object of cameras, found an array; no camera read";
    QTest::newRow("devices a text")
        << QByteArray(R"({"devices": "cam"})") << false
        << "\"devices\": expected an object of cameras, found the text \"cam\"; no camera read";
    QTest::newRow("no devices") << QByteArray(R"({"cameras": {"cam": {}}})") << false
                                << "member \"cameras\": unknown, not kept by a save";
    QTest::newRow("devices misspelt") << QByteArray(R"({"devcies": {"cam": {}}})") << false
                                      << "member \"devcies\": unknown, not kept by a save; did you mean \"devices\"?";
    QTest::newRow("devices empty") << QByteArray(R"({"devices": {}})") << false << QString();
    // Adds 17 MiB of blanks behind a valid text. Blanks after the top-level value are allowed in
    // JSON, so size is the only reason for the refusal.
    QTest::newRow("too large") << oneCamera(R"({"id": 1})") + QByteArray(17 << 20, ' ') << true
                               << "is larger than 16 MiB; no camera read";
}

void tst_ztCameraConfig::unreadableFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, failMessage);
    QFETCH(QString, warning);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    // Tests isNull and not isEmpty, since the "empty file" row must still write its file.
    if (!content.isNull())
        QVERIFY(dir.writeFile(cameraFile, content));

    MessageCapture messages;
    ztCameraConfig config;
    QVERIFY(config.keys().isEmpty());
    QVERIFY(config.cameraNames().isEmpty());
    QCOMPARE(textsOf(messages, QtDebugMsg),
             failMessage ? QStringList{"fail to read camera.json"} : QStringList());
    // One warning about the content is followed by the closing one, so a row has either no
    // warnings or exactly two.
    QCOMPARE(textsOf(messages, QtWarningMsg),
             (warning.isEmpty() ? QStringList() : QStringList{loadWarning(warning), keepsWarning}));
    // Counts messages of all levels together, so one logged at a level not looked at above fails
    // the test as well. The "empty file" row, for example, must give 1 + 2 = 3.
    QCOMPARE(messages.messages().size(), int(failMessage) + (warning.isEmpty() ? 0 : 2));
}

// Mixes good cameras, members that are no objects and an unknown top-level member, to show that
// one bad camera costs only itself and in which order the messages come.
void tst_ztCameraConfig::cameraKeyMessages()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(cameraFile, R"({"devices": {"b": {"id": 2}, "a": {"id": 1},
                                          "c": 5, "d": [1], "e": {}}, "other": 1})"));
    MessageCapture messages;
    ztCameraConfig config;

    // one line per member in key order, objects or not
    QCOMPARE(textsOf(messages, QtDebugMsg), (QStringList{"Camera key:a", "Camera key:b", "Camera key:c",
                                                         "Camera key:d", "Camera key:e"}));
    // The warning about the top level comes before those about the cameras, although "other"
    // stands last in the file.
    QCOMPARE(textsOf(messages, QtWarningMsg),
             (QStringList{loadWarning("member \"other\": unknown, not kept by a save"),
                          loadWarning("camera \"c\": expected an object, found the number 5; camera left out"),
                          loadWarning("camera \"d\": expected an object, found an array; camera left out"),
                          keepsWarning}));
    // "e" is an empty object and still a camera, made of defaults; "c" and "d" are no objects and
    // leave no record.
    QCOMPARE(config.keys(), (QStringList{"a", "b", "e"}));
    CameraRecord b;
    QVERIFY(config.getCamera("b", b));
    QCOMPARE(b.id, 2);
    QCOMPARE(b.key, QStringLiteral("b"));
}

void tst_ztCameraConfig::repeatedNames_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("warnings"); // but the closing one
    QTest::addColumn<int>("idOfA");

    QTest::newRow("camera key twice")
        << QByteArray("{\"devices\": {\n\"a\": {\"id\": 1},\n\"b\": {},\n\"a\": {\"id\": 2}\n}}")
        << QStringList{"camera \"a\": named twice, at lines 2 and 4; the one at line 4 is used"} << 2;
    QTest::newRow("camera key three times")
        << QByteArray("{\"devices\": {\n\"a\": {\"id\": 1},\n\"a\": {\"id\": 2},\n\"a\": {\"id\": 3}}}")
        << QStringList{"camera \"a\": named 3 times, at lines 2, 3 and 4; the one at line 4 is used"} << 3;
    // The doubled backslash puts the six characters of a JSON escape into the file. They decode to
    // "a", so names must be compared after decoding and not as raw text.
    QTest::newRow("key written with an escape")
        << QByteArray("{\"devices\": {\"a\": {\"id\": 1},\n\"\\u0061\": {\"id\": 2}}}")
        << QStringList{"camera \"a\": named twice, at lines 1 and 2; the one at line 2 is used"} << 2;
    QTest::newRow("member twice")
        << QByteArray("{\"devices\": {\"a\": {\"id\": 1,\n\"id\": 5}}}")
        << QStringList{"camera \"a\", member \"id\": named twice, at lines 1 and 2; the one at line 2 is used"} << 5;
    QTest::newRow("devices twice")
        << QByteArray("{\"devices\": {\"b\": {}},\n\"devices\": {\"a\": {\"id\": 4}}}")
        << QStringList{"member \"devices\": named twice, at lines 1 and 2; the one at line 2 is used"} << 4;
}

// A name given twice in camera.json loses all but its last entry: the load
// says so, naming the key and the lines, and the next save keeps the file.
void tst_ztCameraConfig::repeatedNames()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, warnings);
    QFETCH(int, idOfA);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(cameraFile, content));
    MessageCapture messages;
    ztCameraConfig config;
    QStringList expected;
    for (const QString& warning : warnings)
        expected << loadWarning(warning);
    expected << keepsWarning;
    QCOMPARE(textsOf(messages, QtWarningMsg), expected);
    CameraRecord a;
    QVERIFY(config.getCamera("a", a));
    QCOMPARE(a.id, idOfA);

    // The records now hold only the last entries. The copy compared below is then the only place
    // where the earlier ones survive.
    config.save();
    QCOMPARE(dir.readFile(backupFile), content);
}

// Each row gives the text of one camera object, one field to look at and the value it must have.
// Wrong input must end in the default or a wrapped number, never in a missing camera, because
// memberValues insists on finding "cam".
void tst_ztCameraConfig::memberValues_data()
{
    QTest::addColumn<QByteArray>("camera");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    // every member of the wrong JSON type
    const QByteArray wrongTypes = R"({"id": "5", "type": true, "showname": 5, "width": "640",
        "height": null, "format": 3, "zoom": [1], "folder": 1, "save_img_suffix": 1,
        "algorithm": "2", "rely_on_camera": false, "exposure": {}, "gain": "1", "loop": true,
        "auto_open": 0, "camera_file": 1, "save": "1", "board_type": "1", "board_num": true,
        "key": "other", "state": 3, "userFlag": false})";
    // Two rows per name, so the 22 fields give 44 rows. An absent member and one of the wrong type
    // must read the same. "algorithm" falls back to "id", but "id" is absent or a text here as
    // well, so both come out as 0.
    for (const QString& f : allFields) {
        QTest::addRow("absent %s", qPrintable(f)) << QByteArray("{}") << f << readDefaults.value(f);
        QTest::addRow("wrong type %s", qPrintable(f)) << wrongTypes << f << readDefaults.value(f);
    }

    // Passing the expected value as a QVariant lets one helper take numbers, booleans and texts; a
    // plain character string arrives as a QString.
    auto row = [](const char* tag, const char* camera, const char* f, const QVariant& expected) {
        QTest::newRow(tag) << QByteArray(camera) << QString::fromLatin1(f) << expected;
    };
    row("id", R"({"id": 4})", "id", 4);
    row("type", R"({"type": 141})", "type", 141);
    row("showname", R"({"showname": "Left"})", "showname", "Left");
    row("width", R"({"width": 640})", "width", 640);
    row("width negative", R"({"width": -5})", "width", -5);
    // A fraction is not rounded to 2 or 3 but treated like a wrong type, whereas the negative
    // width above is a whole number and is kept.
    row("width a fraction", R"({"width": 2.5})", "width", 1280);
    row("height", R"({"height": 480})", "height", 480);
    row("height 0", R"({"height": 0})", "height", 0);
    row("zoom", R"({"zoom": 3})", "zoom", 3);
    // In the raw string the two backslashes are the JSON escape for one, and in the expected value
    // they are the C++ escape for one, so both mean the same path.
    row("folder", R"({"folder": "D:\\img"})", "folder", "D:\\img");
    // An empty text that is present is a value of its own and does not turn into the default ".\".
    row("folder empty", R"({"folder": ""})", "folder", "");
    row("rely_on_camera", R"({"rely_on_camera": "cam2"})", "rely_on_camera", "cam2");
    row("exposure", R"({"exposure": 20000})", "exposure", 20000);
    row("gain", R"({"gain": 6})", "gain", 6);
    row("camera_file", R"({"camera_file": "a.ccf"})", "camera_file", "a.ccf");

    row("format RGB24", R"({"format": "RGB24"})", "format", 2);
    row("format BGR32", R"({"format": "BGR32"})", "format", 12);
    row("format RGB48", R"({"format": "RGB48"})", "format", 5);
    row("format the number 3", R"({"format": 3})", "format", 0);
    // Names are matched with regard to case. The load may suggest the right spelling in its
    // warning, but it does not take the value.
    row("format lower case", R"({"format": "rgb24"})", "format", 0);
    row("format None", R"({"format": "None"})", "format", 0);

    row("algorithm given", R"({"id": 7, "algorithm": 2})", "algorithm", 2);
    // A given 0 must be told apart from an absent member: here 0 stays, while the next row takes
    // the id, 7.
    row("algorithm given as 0", R"({"id": 7, "algorithm": 0})", "algorithm", 0);
    row("algorithm defaults to id", R"({"id": 7})", "algorithm", 7);
    row("algorithm wrong type takes id", R"({"id": 7, "algorithm": "2"})", "algorithm", 7);
    row("algorithm without id either", R"({"type": 100})", "algorithm", 0);

    row("loop 3", R"({"loop": 3})", "loop", 3);
    row("loop 255", R"({"loop": 255})", "loop", 255);
    // The number is reduced to eight bits: 257 - 256 = 1. The "save 300" row works the same way,
    // 300 - 256 = 44.
    row("loop 257", R"({"loop": 257})", "loop", 1);
    row("loop true", R"({"loop": true})", "loop", 0);

    row("auto_open false", R"({"auto_open": false})", "auto_open", false);
    row("auto_open true", R"({"auto_open": true})", "auto_open", true);
    // Neither 0 nor the text "false" counts as false; only a JSON boolean is taken, and anything
    // else leaves the default true.
    row("auto_open 0", R"({"auto_open": 0})", "auto_open", true);
    row("auto_open text", R"({"auto_open": "false"})", "auto_open", true);

    row("save", R"({"save": 1})", "save", 1);
    row("save 300", R"({"save": 300})", "save", 44);
    row("board_type", R"({"board_type": 3})", "board_type", 3);
    row("board_num", R"({"board_num": 2})", "board_num", 2);

    // The state and the key in the file have no effect: the state starts at 0 and the key comes
    // from the name the object stands under.
    row("state not read", R"({"state": 3})", "state", 0);
    row("key from member name", R"({"key": "other"})", "key", "cam");
}

void tst_ztCameraConfig::memberValues()
{
    QFETCH(QByteArray, camera);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    // Must come before the constructor of ztCameraConfig, which reads the file; a file written
    // later would need a call of load.
    QVERIFY(dir.writeFile(cameraFile, oneCamera(camera)));
    MessageCapture messages;
    ztCameraConfig config;
    CameraRecord rec;
    QVERIFY(config.getCamera("cam", rec));
    // The fetched column is a local variable named field, which hides the function of that name.
    // The leading :: reaches the function.
    QCOMPARE(::field(rec, field), expected);
    // what the warnings say is checked in memberWarnings
    QCOMPARE(textsOf(messages, QtDebugMsg), QStringList{"Camera key:cam"});
}

// The warnings column leaves out the part that the rows have in common, which memberWarnings puts
// in front. A row with an empty list also states that the file needs no backup.
void tst_ztCameraConfig::memberWarnings_data()
{
    QTest::addColumn<QByteArray>("camera");
    QTest::addColumn<QStringList>("warnings"); // after "camera "cam", member "

    QTest::newRow("all as expected")
        << QByteArray(R"({"id": 1, "type": 100, "showname": "A", "width": 640, "height": 480,
                          "format": "GRAY8", "zoom": 1, "folder": "f", "save_img_suffix": ".png",
                          "algorithm": 2, "rely_on_camera": "b", "exposure": 5, "gain": 6, "loop": 255,
                          "auto_open": false, "camera_file": "c.json", "save": 0, "board_type": 1,
                          "board_num": 2})")
        << QStringList();
    // These are values that a record made by its default constructor is saved with. If one of them
    // drew a warning, the program would complain about its own file and back it up at the next
    // save.
    QTest::newRow("saved constructed record")
        << QByteArray(R"({"format": "None", "save_img_suffix": "", "width": 0, "folder": ""})")
        << QStringList();
    QTest::newRow("type a text") << QByteArray(R"({"type": "100"})")
                                 << QStringList{"\"type\": expected a whole number, found the text \"100\"; using 0"};
    QTest::newRow("width a text")
        << QByteArray(R"({"width": "2048"})")
        << QStringList{"\"width\": expected a whole number, found the text \"2048\"; using 1280"};
    QTest::newRow("height a fraction")
        << QByteArray(R"({"height": 480.5})")
        << QStringList{"\"height\": expected a whole number, found the number 480.5; using 960"};
    QTest::newRow("auto_open a text")
        << QByteArray(R"({"auto_open": "false"})")
        << QStringList{"\"auto_open\": expected true or false, found the text \"false\"; using true"};
    QTest::newRow("showname a number")
        << QByteArray(R"({"showname": 5})")
        << QStringList{"\"showname\": expected a text, found the number 5; using \"\""};
    QTest::newRow("format a number")
        << QByteArray(R"({"format": 3})")
        << QStringList{"\"format\": expected a text, found the number 3; using \"None\""};
    // Case alone separates the text from "RGB24", so a suggestion is added, while the value used
    // is still "None". The next row, "MONO12P", is too far from the known names to get one.
    QTest::newRow("format unknown")
        << QByteArray(R"({"format": "rgb24"})")
        << QStringList{"\"format\": expected one of \"GRAY8\", \"RGB24\", \"RGB32\", \"GRAY16\", \"RGB48\", \"BGR24\", "
                       "\"BGR32\", found the text \"rgb24\"; using \"None\"; did you mean \"RGB24\"?"};
    QTest::newRow("format far from any")
        << QByteArray(R"({"format": "MONO12P"})")
        << QStringList{"\"format\": expected one of \"GRAY8\", \"RGB24\", \"RGB32\", \"GRAY16\", \"RGB48\", \"BGR24\", "
                       "\"BGR32\", found the text \"MONO12P\"; using \"None\""};
    QTest::newRow("algorithm a text takes id")
        << QByteArray(R"({"id": 7, "algorithm": "2"})")
        << QStringList{"\"algorithm\": expected a whole number, found the text \"2\"; using 7"};
    // The warning names the value really stored, so 257 is reported as 1, and in the next row -1
    // as 255.
    QTest::newRow("loop out of range")
        << QByteArray(R"({"loop": 257})")
        << QStringList{"\"loop\": expected a whole number from 0 to 255, found the number 257; using 1"};
    QTest::newRow("save negative")
        << QByteArray(R"({"save": -1})")
        << QStringList{"\"save\": expected a whole number from 0 to 255, found the number -1; using 255"};
    // Unknown members are reported in key order, not file order: "key", "state", "widht". "key"
    // and "state" are fields of the record but not members of the file, so they count as unknown
    // too.
    QTest::newRow("unknown members")
        << QByteArray(R"({"widht": 640, "key": "x", "state": 2})")
        << QStringList{"\"key\": unknown, not kept by a save", "\"state\": unknown, not kept by a save",
                       "\"widht\": unknown, not kept by a save; did you mean \"width\"?"};
    // "Exposure" comes first because capitals sort before small letters. "zzz" resembles no known
    // name and so gets no suggestion.
    QTest::newRow("slips of member names")
        << QByteArray(R"({"tpye": 100, "heigth": 480, "camerafile": "x.json", "Exposure": 5, "autoopne": true, "zzz": 1})")
        << QStringList{"\"Exposure\": unknown, not kept by a save; did you mean \"exposure\"?",
                       "\"autoopne\": unknown, not kept by a save; did you mean \"auto_open\"?",
                       "\"camerafile\": unknown, not kept by a save; did you mean \"camera_file\"?",
                       "\"heigth\": unknown, not kept by a save; did you mean \"height\"?",
                       "\"tpye\": unknown, not kept by a save; did you mean \"type\"?",
                       "\"zzz\": unknown, not kept by a save"};
    // Known members are checked in a fixed order of reading and unknown ones come last. So "id"
    // precedes "gain" although the file has them the other way round, and "extra" follows both
    // although it sorts first.
    QTest::newRow("several, in reading order")
        << QByteArray(R"({"gain": null, "id": "1", "extra": 1})")
        << QStringList{"\"id\": expected a whole number, found the text \"1\"; using 0",
                       "\"gain\": expected a whole number, found null; using 0",
                       "\"extra\": unknown, not kept by a save"};
}

void tst_ztCameraConfig::memberWarnings()
{
    QFETCH(QByteArray, camera);
    QFETCH(QStringList, warnings);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(cameraFile, oneCamera(camera)));
    MessageCapture messages;
    ztCameraConfig config;
    // Whatever is wrong with its members, the camera itself is kept.
    QCOMPARE(config.keys(), QStringList{"cam"});

    QStringList expected;
    for (const QString& w : warnings)
        expected << loadWarning(QStringLiteral("camera \"cam\", member ") + w);
    // The closing warning appears only after others, so a clean row must log no warning at all.
    if (!expected.isEmpty())
        expected << keepsWarning;
    QCOMPARE(textsOf(messages, QtWarningMsg), expected);

    // a file with anything the records cannot hold is kept before a save replaces it
    config.save();
    // Ties the two effects together: a backup exists after the save exactly when the load had
    // something to warn about.
    QCOMPARE(QFile::exists(backupFile), !warnings.isEmpty());
    if (!warnings.isEmpty())
        QCOMPARE(dir.readFile(backupFile), oneCamera(camera));
}

// Taken together, the rows describe the accepted form: an optional run of letters, digits and
// underscores, an optional single star, then a dot and bmp, jpg, jpeg or png in any mix of case.
// Everything else reads as ".BMP".
void tst_ztCameraConfig::saveImgSuffix_data()
{
    QTest::addColumn<QString>("suffix"); // null: member absent
    QTest::addColumn<QString>("expected");

    const QString invalid = QStringLiteral(".BMP");
    QTest::newRow(".bmp") << ".bmp" << ".bmp";
    QTest::newRow(".jpeg") << ".jpeg" << ".jpeg";
    QTest::newRow(".jpg") << ".jpg" << ".jpg";
    QTest::newRow(".png") << ".png" << ".png";
    QTest::newRow(".PNG") << ".PNG" << ".PNG";
    QTest::newRow(".JpEg") << ".JpEg" << ".JpEg";
    QTest::newRow("word run") << "image_01.Jpg" << "image_01.Jpg";
    QTest::newRow("word run and star") << "left*.bmp" << "left*.bmp";
    QTest::newRow("star alone") << "*.png" << "*.png";
    // The two bytes are the UTF-8 form of one letter outside ASCII, which must count as part of a
    // word.
    QTest::newRow("non-latin letters") << QString::fromUtf8("bild_\xc3\xa4.png")
                                       << QString::fromUtf8("bild_\xc3\xa4.png");
    QTest::newRow("no dot") << "bmp" << invalid;
    QTest::newRow("other extension") << ".gif" << invalid;
    QTest::newRow("longer extension") << ".bmpx" << invalid;
    QTest::newRow("two dots") << "a..bmp" << invalid;
    // The run before the last dot may not hold a dot itself, so "a.png" in front of ".bmp" rules
    // the text out.
    QTest::newRow("two extensions") << "a.png.bmp" << invalid;
    QTest::newRow("star inside") << "a*b.bmp" << invalid;
    QTest::newRow("two stars") << "**.bmp" << invalid;
    QTest::newRow("blank") << " .bmp" << invalid;
    QTest::newRow("path") << "img/.bmp" << invalid;
    QTest::newRow("empty") << "" << invalid;
    QTest::newRow("absent") << QString() << invalid;
}

void tst_ztCameraConfig::saveImgSuffix()
{
    QFETCH(QString, suffix);
    QFETCH(QString, expected);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QJsonObject camera{{"id", 1}};
    // A null QString leaves the member out, and an empty one writes it as an empty text. Both read
    // as ".BMP".
    if (!suffix.isNull())
        camera.insert("save_img_suffix", suffix);
    const QJsonObject root{{"devices", QJsonObject{{"cam", camera}}}};
    QVERIFY(dir.writeFile(cameraFile, QJsonDocument(root).toJson()));

    MessageCapture messages;
    ztCameraConfig config;
    CameraRecord rec;
    QVERIFY(config.getCamera("cam", rec));
    QCOMPARE(rec.save_img_suffix, expected);
    // an empty suffix is what a record made without one is saved with
    const QString warning = loadWarning(
        QStringLiteral("camera \"cam\", member \"save_img_suffix\": expected a suffix such as \".bmp\" or "
                       "\"left*.png\", found the text \"%1\"; using \".BMP\"").arg(suffix));
    // Rows whose text is accepted expect no warning. isEmpty is true for a null text too, so the
    // "absent" row is covered by the same condition as the "empty" one.
    QCOMPARE(textsOf(messages, QtWarningMsg),
             (expected == suffix || suffix.isEmpty() ? QStringList() : QStringList{warning, keepsWarning}));
}

// A load only adds records for keys that are not stored yet. Callers may hold pointers from
// cameraRecord, and values changed at run time must not be reset, so a stored record wins over the
// file: width stays 640 although the file now says 800.
void tst_ztCameraConfig::reloadKeepsStoredRecords()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(cameraFile, R"({"devices": {"cam1": {"width": 640}}})"));
    ztCameraConfig config;
    CameraRecord* cam1 = config.cameraRecord("cam1");
    QVERIFY(cam1);
    QCOMPARE(cam1->width, 640);
    // Writes straight into the stored record through the pointer, so the checks after the reload
    // see whether the record was replaced or overwritten.
    cam1->state = CameraState::Running;

    QVERIFY(dir.writeFile(cameraFile, R"({"devices": {"cam1": {"width": 800}, "cam2": {"width": 320}}})"));
    config.load();
    QCOMPARE(config.keys(), (QStringList{"cam1", "cam2"}));
    QCOMPARE(config.cameraRecord("cam1"), cam1); // same record, unchanged
    QCOMPARE(cam1->width, 640);
    QCOMPARE(cam1->state, int(CameraState::Running));
    QCOMPARE(config.cameraRecord("cam2")->width, 320);

    // nothing is removed by a load, whatever the file lacks
    QVERIFY(dir.writeFile(cameraFile, R"({"devices": {"cam3": {}}})"));
    config.load();
    QCOMPARE(config.keys(), (QStringList{"cam1", "cam2", "cam3"}));
    // With the file gone, a load leaves the three records as they are.
    QVERIFY(QFile::remove(cameraFile));
    config.load();
    QCOMPARE(config.keys().size(), 3);
}

void tst_ztCameraConfig::saveWithNoRecords()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    ztCameraConfig config;
    MessageCapture messages;
    config.save();
    // Compared byte by byte, so this fixes the indentation and the line break at the end, and also
    // that "devices" is written even when there is nothing in it.
    QCOMPARE(dir.readFile(cameraFile), QByteArray("{\n    \"devices\": {\n    }\n}\n"));
    QVERIFY(messages.messages().isEmpty());
    // The save leaves neither a temporary file nor a backup; there was no earlier file to keep.
    QCOMPARE(entriesOf("config"), QStringList{"camera.json"});
}

void tst_ztCameraConfig::saveWritesEveryMember()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    // what the writer does not know does not survive a save
    QVERIFY(dir.writeFile(cameraFile, R"({"version": 2, "devices": {"cam": {"id": 3, "extra": 1}}})"));
    ztCameraConfig config;
    CameraRecord other;
    // The name in the file is the key given to setCamera, "b". The record's own key is not written
    // anywhere.
    other.key = "not the map key";
    other.format = PixelFormat::GRAY8;
    config.setCamera("b", other);
    config.save();

    const QByteArray text = dir.readFile(cameraFile);
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // Parsing the text and writing it again in the indented form must give the same bytes.
    QCOMPARE(text, document.toJson()); // the indented form
    const QJsonObject root = document.object();
    QCOMPARE(root.keys(), QStringList{"devices"});
    const QJsonObject devices = root.value("devices").toObject();
    QCOMPARE(devices.keys(), (QStringList{"b", "cam"}));

    // These are 19 of the 22 fields. "key" is the name of the object, and "state" and "userFlag"
    // are values of the running program. The list is sorted because QJsonObject returns its keys
    // in order.
    const QStringList members = {"algorithm", "auto_open", "board_num", "board_type",
                                 "camera_file", "exposure", "folder", "format", "gain",
                                 "height", "id", "loop", "rely_on_camera", "save",
                                 "save_img_suffix", "showname", "type", "width", "zoom"};
    const QJsonObject cam = devices.value("cam").toObject();
    QCOMPARE(cam.keys(), members);
    QCOMPARE(cam.value("id"), QJsonValue(3));
    // The file had no "algorithm", so the load took the id, 3, and the save now writes it out as a
    // member of its own.
    QCOMPARE(cam.value("algorithm"), QJsonValue(3));
    QCOMPARE(cam.value("width"), QJsonValue(1280));
    QCOMPARE(cam.value("folder"), QJsonValue(".\\"));
    QCOMPARE(cam.value("save_img_suffix"), QJsonValue(".BMP"));
    QCOMPARE(cam.value("format"), QJsonValue("None"));
    QCOMPARE(cam.value("auto_open"), QJsonValue(true));
    QCOMPARE(cam.value("camera_file"), QJsonValue(""));
    const QJsonObject b = devices.value("b").toObject();
    QCOMPARE(b.keys(), members);
    QCOMPARE(b.value("format"), QJsonValue("GRAY8"));
    QCOMPARE(b.value("width"), QJsonValue(0)); // a constructed record, written as it is
}

// Numbers without a name of their own, such as 6, 99 or -1, are written as "None" and so come back
// as 0 at the next load.
void tst_ztCameraConfig::formatWritten_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("text");

    QTest::newRow("None") << 0 << "None";
    QTest::newRow("GRAY8") << 1 << "GRAY8";
    QTest::newRow("RGB32") << 3 << "RGB32";
    QTest::newRow("RGB48") << 5 << "RGB48";
    QTest::newRow("unused 6") << 6 << "None";
    QTest::newRow("BGR24") << 11 << "BGR24";
    QTest::newRow("negative") << -1 << "None";
    QTest::newRow("unused 99") << 99 << "None";
}

void tst_ztCameraConfig::formatWritten()
{
    QFETCH(int, format);
    QFETCH(QString, text);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    ztCameraConfig config;
    CameraRecord rec;
    rec.format = format;
    config.setCamera("cam", rec);
    config.save();
    QCOMPARE(readBack(dir).value("devices").toObject().value("cam").toObject().value("format"),
             QJsonValue(text));
}

void tst_ztCameraConfig::saveWithoutConfigFolder()
{
    // Passing false leaves the temporary folder without "config"; the empty listing further down
    // depends on that.
    TempWorkDir dir(false);
    QVERIFY(dir.isValid());
    ztCameraConfig config;
    config.setCamera("cam", fullRecord("cam", 0, PixelFormat::RGB24));
    // Started after the constructor, so that the messages of the load do not count among those of
    // the save.
    MessageCapture messages;
    config.save();
    const QList<MessageCapture::Message> all = messages.messages();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().type, QtWarningMsg);
    QCOMPARE(all.first().text, saveWarning);
    // no folder made, and no temporary file left anywhere
    QVERIFY(entriesOf(".").isEmpty());
    // Calls the writing step on its own: it must report the failure in its return value, which
    // save has no way to hand on here, and log the same warning a second time.
    QVERIFY(!config.saveJsonToFile(QJsonObject{{"devices", QJsonObject()}},
                                   QStringLiteral("./config/camera.json")));
    QCOMPARE(messages.count(QtWarningMsg, saveWarning), 2);
    QVERIFY(entriesOf(".").isEmpty());
}

void tst_ztCameraConfig::roundTrip()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const CameraRecord left = fullRecord("left", 0, PixelFormat::RGB48);
    const CameraRecord right = fullRecord("right", 1, PixelFormat::BGR32);
    {
        // The block ends the life of the first configuration, so the second can have its records
        // only from the file.
        ztCameraConfig config;
        config.setCamera("left", left);
        config.setCamera("right", right);
        config.save();
    }

    ztCameraConfig fresh;
    QCOMPARE(fresh.keys(), (QStringList{"left", "right"}));
    for (const CameraRecord& saved : {left, right}) {
        CameraRecord loaded;
        QVERIFY(fresh.getCamera(saved.key, loaded));
        // every saved value differs from what a missing member reads as
        for (const QString& f : allFields)
            QVERIFY2(field(saved, f) != readDefaults.value(f), qPrintable(f));
        QCOMPARE(differences(loaded, saved, {"state", "userFlag"}), QStringList());
        // run-time values: no file holds them
        QCOMPARE(loaded.state, int(CameraState::Uninitialized));
        QCOMPARE(loaded.userFlag, true);
    }
}

void tst_ztCameraConfig::olderFileReadsAsBefore()
{
    // written before auto_open and camera_file were saved, with the members
    // that were written but not read
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(cameraFile, oneCamera(R"({
            "algorithm": 1, "board_num": 0, "board_type": 0, "exposure": 100,
            "folder": ".\\", "format": "GRAY8", "gain": 2, "height": 960, "id": 1, "loop": 0,
            "rely_on_camera": "", "save": 0, "save_img_suffix": ".BMP", "showname": "Cam 1",
            "type": 100, "width": 1280, "zoom": 0})")));
    // The file lacks only the two newer members, so the load has to fill in exactly these: true
    // for auto_open and an empty camera_file.
    ztCameraConfig config;
    CameraRecord rec;
    QVERIFY(config.getCamera("cam", rec));
    QCOMPARE(rec.auto_open, true);
    QCOMPARE(rec.camera_file, QString());
    QCOMPARE(rec.format, int(PixelFormat::GRAY8));
    QCOMPARE(rec.showname, QStringLiteral("Cam 1"));
    QCOMPARE(rec.exposure, 100);
}

// The numbers of cameras decide at which step the write fails, so they must be chosen anew if the
// text per camera or the buffer changes much.
void tst_ztCameraConfig::atomicSave_data()
{
    QTest::addColumn<int>("cameras");
    // below and above the 16 KiB that QFileDevice buffers: a short write in
    // the flush at commit, and one in write() itself
    QTest::newRow("buffered") << 12;
    QTest::newRow("written through") << 80;
}

// First makes a save fail through a file size limit and shows that the old file is untouched, then
// repeats the same save without the limit. The pair proves that the failure came from the limit
// and that the configuration is still usable after it.
void tst_ztCameraConfig::atomicSave()
{
    QFETCH(int, cameras);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old = oneCamera(R"({"id": 1, "showname": "old"})");
    QVERIFY(dir.writeFile(cameraFile, old));
    ztCameraConfig config;
    for (int i = 0; i < cameras; ++i) {
        // Padded to three digits, so 7 gives "cam007". None of these keys equals "cam", the camera
        // in the old file.
        const QString key = QStringLiteral("cam%1").arg(i, 3, 10, QChar('0'));
        config.setCamera(key, fullRecord(key, i, PixelFormat::RGB24));
    }
    // Must be smaller than the file to be written, or the save would succeed under the limit; the
    // size check near the end confirms this.
    const rlim_t limit = 4096;

    {
        // the new file cannot be written whole: like a full disk, as root too
        FileSizeLimit fileSize(limit);
        QVERIFY(fileSize.isActive());
        // the limit really cuts a plain write short, so the check below means something
        QFile probe(QStringLiteral("config/probe"));
        // Unbuffered, so that write returns the count the system really took. With a buffer it
        // could report all 8192 bytes and fail only later.
        QVERIFY(probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QVERIFY(probe.write(QByteArray(int(limit) * 2, 'x')) < qint64(limit) * 2);
        probe.close();
        // The probe has to go before the folder is listed below, where only camera.json is
        // expected.
        QVERIFY(QFile::remove(probe.fileName()));

        MessageCapture messages;
        config.save();
        QCOMPARE(textsOf(messages, QtWarningMsg),
                 QStringList{"Couldn't write save file -  \"./config/camera.json\"  -  File too large  -  "
                             "ztCameraConfig::saveJsonToFile"});
        QCOMPARE(messages.messages().size(), 1);
        // a failed write is no success
        QVERIFY(!config.saveJsonToFile(QJsonObject{{"devices", QString(int(limit) * 2, 'x')}},
                                       QStringLiteral("./config/camera.json")));
    }
    // Checked after the block, when the limit has been lifted again and cannot influence the
    // reading or the test output.
    QCOMPARE(dir.readFile(cameraFile), old);
    QCOMPARE(entriesOf("config"), QStringList{"camera.json"});

    // with room, the same save replaces the file whole
    config.save();
    const QJsonObject devices = readBack(dir).value("devices").toObject();
    // The added cameras plus "cam", which the constructor loaded from the old file.
    QCOMPARE(devices.size(), cameras + 1);
    QVERIFY(dir.readFile(cameraFile).size() > qint64(limit));
    // No backup appears, since the old file was read without a warning.
    QCOMPARE(entriesOf("config"), QStringList{"camera.json"});
}

// "kept" says whether the save must move the old file to the backup, "saved" which cameras the new
// file then holds. The two are independent: a file can yield its good cameras and still be kept.
void tst_ztCameraConfig::backupOfUnparsableFile_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QStringList>("saved"); // the cameras in the new file

    const QStringList onlyNew{"new"};
    // Camera "b" is well formed, but a text that does not parse as a whole gives no camera at all,
    // so only "new" is saved.
    QTest::newRow("syntax error") << QByteArray(R"({"devices": {"a": {"id": 1,}, "b": {"id": 2}}})")
                                  << true << onlyNew;
    QTest::newRow("cut short") << QByteArray(R"({"devices": {"a": {"id": 1)") << true << onlyNew;
    QTest::newRow("empty file") << QByteArray("") << true << onlyNew;
    QTest::newRow("parses") << QByteArray(R"({"devices": {"a": {"id": 1}}})") << false
                            << QStringList{"a", "new"};
    // Contains nothing to lose, so it is not kept, although its load logs "fail to read
    // camera.json".
    QTest::newRow("empty object") << QByteArray("{}") << false << onlyNew;
    QTest::newRow("devices an array") << QByteArray(R"({"devices": [1]})") << true << onlyNew;
    QTest::newRow("array top level") << QByteArray("[]") << true << onlyNew;
    // Camera "a" is loaded and written again. The file is kept for the sake of "b", which no
    // record holds.
    QTest::newRow("camera not an object") << QByteArray(R"({"devices": {"a": {}, "b": 1}})") << true
                                          << QStringList{"a", "new"};
    QTest::newRow("member of the wrong type") << QByteArray(R"({"devices": {"a": {"type": "100"}}})")
                                              << true << QStringList{"a", "new"};
    QTest::newRow("unknown member") << QByteArray(R"({"version": 2, "devices": {"a": {}}})") << true
                                    << QStringList{"a", "new"};
    QTest::newRow("camera key twice") << QByteArray(R"({"devices": {"a": {"id": 1}, "a": {"id": 2}}})") << true
                                      << QStringList{"a", "new"};
    // valid JSON, but more than a load reads: copied whole all the same
    QTest::newRow("too large to read") << oneCamera(R"({"id": 1})") + QByteArray(17 << 20, ' ') << true
                                       << onlyNew;
    QTest::newRow("no file") << QByteArray() << false << onlyNew;
}

void tst_ztCameraConfig::backupOfUnparsableFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, kept);
    QFETCH(QStringList, saved);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    if (!content.isNull())
        QVERIFY(dir.writeFile(cameraFile, content));
    // A text that none of the rows uses, so the content of the backup afterwards tells whether the
    // save replaced it.
    const QByteArray older("older backup, longer than any file above it");
    QVERIFY(dir.writeFile(backupFile, older));

    ztCameraConfig config;
    config.setCamera("new", fullRecord("new", 0, PixelFormat::GRAY8));
    // The load may have warned, but that is checked elsewhere. Keeping the file is a normal part
    // of a save and must log nothing.
    MessageCapture messages;
    config.save();
    QVERIFY(messages.messages().isEmpty());

    QCOMPARE(readBack(dir).value("devices").toObject().keys(), saved);
    // an older backup is replaced whole when the file is kept, else left alone
    QCOMPARE(dir.readFile(backupFile), kept ? content : older);
    QCOMPARE(entriesOf("config"), (QStringList{"camera.json", "camera.json.bak"}));
}

// After the first save, camera.json is the program's own output. If the need for a backup were not
// cleared then, the second save would put that output over the only copy of the broken original.
void tst_ztCameraConfig::backupOnlyOnce()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const QByteArray broken(R"({"devices": {"a": {"id": 1,}}})");
    QVERIFY(dir.writeFile(cameraFile, broken));
    ztCameraConfig config;
    config.save();
    QCOMPARE(dir.readFile(backupFile), broken);

    // a second save without a load in between writes over its own file only
    config.setCamera("b", CameraRecord());
    config.save();
    QCOMPARE(dir.readFile(backupFile), broken);
    QCOMPARE(readBack(dir).value("devices").toObject().keys(), QStringList{"b"});
}

// What counts is the verdict of the last load. A good reload cancels the backup that the first
// load had asked for, and a bad one asks for it again, even though the stored records are fine.
void tst_ztCameraConfig::backupFollowsLastLoad()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(cameraFile, "{ broken"));
    ztCameraConfig config;
    // the operator mends the file and the configuration is reloaded
    QVERIFY(dir.writeFile(cameraFile, R"({"devices": {"a": {}}})"));
    config.load();
    config.save();
    QVERIFY(!QFile::exists(backupFile));
    QCOMPARE(readBack(dir).value("devices").toObject().keys(), QStringList{"a"});

    // broken again at the next reload: the stored records stay, the file is kept
    QVERIFY(dir.writeFile(cameraFile, "{ broken again"));
    // Nothing is read from the broken file, and "a" stays from the load before, so the next save
    // can still write it.
    config.load();
    QCOMPARE(config.keys(), QStringList{"a"});
    config.save();
    QCOMPARE(dir.readFile(backupFile), QByteArray("{ broken again"));
    QCOMPARE(readBack(dir).value("devices").toObject().keys(), QStringList{"a"});
}

// A file that cannot be moved to the backup must not be overwritten. The save gives up with one
// warning, leaves camera.json as it was and still remembers that the file has to be kept.
void tst_ztCameraConfig::backupCannotBeKept()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const QByteArray broken(R"({"devices": {"a": {"id": 1,}}})");
    QVERIFY(dir.writeFile(cameraFile, broken));
    // a folder with content where the backup belongs: no rename goes over it
    QVERIFY(dir.writeFile(backupFile + "/inside", "x"));
    ztCameraConfig config;
    config.setCamera("b", CameraRecord());

    MessageCapture messages;
    config.save();
    QCOMPARE(messages.count(QtWarningMsg,
                            QStringLiteral("Couldn't keep unreadable file -  \"./config/camera.json\""
                                           "  -  ztCameraConfig::save")),
             1);
    // The single message also shows that the save stopped there and did not go on to a second
    // failure in the writing step.
    QCOMPARE(messages.messages().size(), 1);
    QCOMPARE(dir.readFile(cameraFile), broken);
    QCOMPARE(entriesOf("config"), (QStringList{"camera.json", "camera.json.bak"}));

    // once the way is clear, the next save keeps the file and writes the new one
    QVERIFY(QDir(backupFile).removeRecursively());
    config.save();
    QCOMPARE(dir.readFile(backupFile), broken);
    QCOMPARE(readBack(dir).value("devices").toObject().keys(), QStringList{"b"});
}

// Leftovers are recognised by name and age together: camera.json or camera.json.bak, then a dot
// and six letters, and a last change well in the past. A recent file might belong to a save still
// running in another process.
void tst_ztCameraConfig::staleTemporaryFilesRemoved()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    // what saves killed half-way leave, old and recent, and files that only look alike
    const QStringList stale = {"camera.json.AbCdEf", "camera.json.bak.XyZabc"};
    // Each name misses one condition: the first is recent, "old" has three letters, "ABCDEFG" has
    // seven, the next belongs to another file and the last lacks the dot.
    const QStringList kept = {"camera.json.QwErTy", "camera.json.old", "camera.json.ABCDEFG",
                              "other.json.AbCdEf", "camera.jsonAbCdEf"};
    const QStringList recent = {"camera.json.QwErTy"};
    for (const QString& name : stale + kept) {
        QVERIFY(dir.writeFile("config/" + name, "{"));
        if (recent.contains(name))
            continue;
        QFile file("config/" + name);
        // ReadWrite opens the file without cutting it, and the open handle is what setFileTime
        // needs.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    ztCameraConfig config;
    config.setCamera("a", CameraRecord());

    {
        // a save that fails removes nothing
        FileSizeLimit fileSize(16);
        QVERIFY(fileSize.isActive());
        MessageCapture messages;
        config.save();
        // Two stale files and five others make seven. camera.json is not among them, as no save
        // has succeeded yet.
        QCOMPARE(entriesOf("config").size(), stale.size() + kept.size());
    }
    config.save();
    QStringList expected = kept;
    expected << "camera.json";
    // Both lists are sorted the same way before comparing: the folder listing ignores case, while
    // QStringList::sort puts capitals first.
    expected.sort();
    QStringList left = entriesOf("config");
    left.sort();
    QCOMPARE(left, expected);
}

// Covers a camera.json that leads to something other than a regular file. Load, save and the
// direct call of saveJsonToFile must each refuse it and leave both the link and its target in
// place.
void tst_ztCameraConfig::noSaveOverWhatIsNoFile()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    // a link to a FIFO: QSaveFile would replace the link's target
    QCOMPARE(::mkfifo("config/pipe", 0600), 0);
    // The target of the link is read relative to the folder of the link, so "pipe" means
    // config/pipe.
    QVERIFY(QFile::link(QStringLiteral("pipe"), cameraFile));
    FifoRescue rescue(QStringLiteral("config/pipe"));

    MessageCapture messages;
    ztCameraConfig config;
    // The constructor has to notice the kind of file by itself. A blocking open of a FIFO for
    // reading waits until someone opens it for writing, so a plain read would hang here.
    QCOMPARE(textsOf(messages, QtWarningMsg),
             (QStringList{loadWarning("is not a regular file; no camera read"), keepsWarning}));
    config.setCamera("a", CameraRecord());
    // Drops the messages of the load, so that the next comparison sees those of the save alone.
    messages.clear();
    config.save();
    QCOMPARE(textsOf(messages, QtWarningMsg),
             QStringList{"Couldn't keep unreadable file -  \"./config/camera.json\"  -  ztCameraConfig::save"});
    // save stops at the backup step, so the check inside the writing step is reached only by
    // calling it directly.
    QVERIFY(!config.saveJsonToFile(QJsonObject{{"devices", QJsonObject()}}, QStringLiteral("./config/camera.json")));
    QCOMPARE(messages.count(QtWarningMsg,
                            "Couldn't save file -  \"./config/camera.json\"  -  is not a regular file  -  "
                            "ztCameraConfig::saveJsonToFile"),
             1);
    QVERIFY(QFileInfo(cameraFile).isSymLink());
    struct stat status;
    // Looks at the FIFO by its own name and not through the link, to make sure it was not replaced
    // by a regular file.
    QCOMPARE(::stat("config/pipe", &status), 0);
    QVERIFY(S_ISFIFO(status.st_mode));
    QCOMPARE(entriesOf("config"), (QStringList{"camera.json", "pipe"}));
}

// getCamera hands out a copy through its second argument and returns whether the key was found.
void tst_ztCameraConfig::getCamera()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    ztCameraConfig config;
    CameraRecord out;
    // A value the constructor does not set, to show that a failed call leaves the caller's record
    // untouched.
    out.id = 99;
    QVERIFY(!config.getCamera("missing", out));
    QCOMPARE(out.id, 99);

    const CameraRecord rec = fullRecord("cam", 0, PixelFormat::RGB32);
    config.setCamera("cam", rec);
    QVERIFY(config.getCamera("cam", out));
    QCOMPARE(differences(out, rec), QStringList());
    QVERIFY(!config.cameraRecord("missing"));
}

// updateCamera changes only records that exist and copies the whole record, its state included.
// The stored object stays where it is, so pointers to it remain good, and it stays under its old
// map key even if the record carries another.
void tst_ztCameraConfig::updateCameraWithOtherKey()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    ztCameraConfig config;
    CameraRecord rec;
    rec.key = "a";
    // Unlike setCamera, the call does not create a missing record.
    QVERIFY(!config.updateCamera("a", rec));
    QVERIFY(config.keys().isEmpty());

    config.setCamera("a", rec);
    CameraRecord* stored = config.cameraRecord("a");
    CameraRecord changed = fullRecord("b", 2, PixelFormat::BGR24);
    changed.state = CameraState::Paused;
    QVERIFY(config.updateCamera("a", changed));
    QCOMPARE(config.keys(), QStringList{"a"});
    QCOMPARE(config.cameraRecord("a"), stored);
    QVERIFY(!config.cameraRecord("b"));
    QCOMPARE(differences(*stored, changed), QStringList()); // key and state too
    QCOMPARE(stored->key, QStringLiteral("b"));
}

// setCamera creates the record if the key is new and takes the state along. For a stored record it
// copies everything but the state, so new settings cannot reset the state of a camera in use.
void tst_ztCameraConfig::setCamera()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    ztCameraConfig config;
    CameraRecord rec = fullRecord("x", 0, PixelFormat::GRAY8);
    rec.state = CameraState::Opened;
    config.setCamera("a", rec);
    CameraRecord* stored = config.cameraRecord("a");
    QVERIFY(stored);
    // a new record is a copy of rec, its key and state included
    QCOMPARE(stored->key, QStringLiteral("x"));
    QCOMPARE(stored->state, int(CameraState::Opened));

    CameraRecord changed = fullRecord("y", 5, PixelFormat::BGR32);
    changed.state = CameraState::Closed;
    config.setCamera("a", changed);
    QCOMPARE(config.cameraRecord("a"), stored);
    // Only the state is skipped, so the record's own key must have changed from "x" to "y" while
    // the map key is still "a".
    QCOMPARE(differences(*stored, changed, {"state"}), QStringList());
    QCOMPARE(stored->state, int(CameraState::Opened));
    QCOMPARE(config.keys(), QStringList{"a"});
}

// Removing a key that is not there, or removing one twice, changes nothing and reports nothing.
void tst_ztCameraConfig::removeCamera()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    ztCameraConfig config;
    config.setCamera("a", CameraRecord());
    config.setCamera("b", CameraRecord());
    config.removeCamera("missing");
    QCOMPARE(config.keys(), (QStringList{"a", "b"}));
    config.removeCamera("a");
    QCOMPARE(config.keys(), QStringList{"b"});
    QVERIFY(!config.cameraRecord("a"));
    CameraRecord out;
    QVERIFY(!config.getCamera("a", out));
    config.removeCamera("a");
    QCOMPARE(config.keys(), QStringList{"b"});
}

void tst_ztCameraConfig::cameraNames()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(cameraFile,
                          R"({"devices": {"z": {"showname": "Last"}, "m": {}, "a": {"showname": "First"}}})"));
    ztCameraConfig config;
    const QMap<QString, QString> names = config.cameraNames();
    QCOMPARE(names.keys(), (QStringList{"a", "m", "z"}));
    QCOMPARE(names.value("a"), QStringLiteral("First"));
    // A camera without a showname is still listed, with an empty text.
    QCOMPARE(names.value("m"), QString());
    QCOMPARE(names.value("z"), QStringLiteral("Last"));
}

// One thread changes records while another reads, lists and saves them for about a second. It
// cannot prove the locking right, but a copy made without it is likely to be caught with width,
// height and showname out of step.
void tst_ztCameraConfig::concurrentAccess()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    ztCameraConfig config;
    const int keyCount = 8;
    // Qt is not built for TSan, which then takes a free of string data inside
    // libQt5Core for a race with another thread's release of it. These lists
    // hold a reference to every text for the whole run, so no free happens.
    QStringList keys;
    QStringList names;
    for (int i = 0; i < keyCount * 3; ++i) {
        // The eight keys repeat to fill 24 entries, giving both lists the same length. Number 30
        // then picks entry 6 in each: key "cam6" and "name 6".
        keys << QStringLiteral("cam%1").arg(i % keyCount);
        names << QStringLiteral("name %1").arg(i);
    }
    const QDeadlineTimer deadline(1000);
    // Atomic counters instead of QVERIFY in the threads: a failed QVERIFY only returns from the
    // function it stands in, so the threads just count and the checks follow after the join.
    std::atomic<int> writes{0};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};

    // width, height and showname always change together: a copy made half
    // before and half after a change would show them apart
    std::thread writer([&] {
        for (int i = 1; !deadline.hasExpired(); ++i) {
            CameraRecord rec;
            rec.key = keys.at(i % keys.size());
            rec.width = rec.height = i;
            rec.showname = names.at(i % names.size());
            config.setCamera(rec.key, rec);
            writes.fetch_add(1);
        }
    });
    std::thread reader([&] {
        for (int i = 0; !deadline.hasExpired(); ++i) {
            for (const QString& key : config.keys()) {
                CameraRecord out;
                // The width tells which name belongs to it: a record with width 30 must have "name
                // 6". The index stays valid because the writer only stores numbers from 1 up and
                // the remainder is below 24.
                if (config.getCamera(key, out)
                    && (out.width != out.height || out.showname != names.at(out.width % names.size())))
                    torn.fetch_add(1);
            }
            config.cameraNames();
            // Starts with the first round, so at least one save is made, and then runs only now
            // and then to leave time for the reads.
            if (i % 64 == 0)
                config.save();
            reads.fetch_add(1);
        }
    });
    // Both threads use the local objects of this function by reference, so they must have ended
    // before the checks, which may leave the function early.
    writer.join();
    reader.join();

    // The writer goes through the keys in turn, so more than eight writes mean that all eight
    // records exist, as the check of keys below requires.
    QVERIFY(writes.load() > keyCount);
    QVERIFY(reads.load() > 0);
    QCOMPARE(torn.load(), 0);
    QCOMPARE(config.keys().size(), keyCount);
    // The last save may have run before the writer had created all the keys, so the file can hold
    // fewer than eight cameras but never more.
    QVERIFY(readBack(dir).value("devices").toObject().size() <= keyCount);
}

// Provides main with a QCoreApplication, so the tests run without a display. The include after it
// brings in the moc output, which a class with Q_OBJECT defined in a .cpp file needs.
QTEST_GUILESS_MAIN(tst_ztCameraConfig)
#include "tst_ztcameraconfig.moc"
