// Text extraction of tender documents: documents built here (ZIP and DOCX through libzip, a PDF
// written by hand, RTF, old Word and Windows-1251 bytes by hand), checked against pdftotext and
// python-docx where the machine has them, and the public documents beside the project.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "ai/docs.h"
#include "core/config.h"
#include "core/modules.h"
#include "support/doc_builders.h"
#include "support/paths.h"
#include "support/program_copy.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using support::cell;
using support::declare_size;
using support::make_docx;
using support::make_pdf;
using support::make_zip;
using support::Member;
using support::para;
using support::run;
using support::utf16le;
using support::W_HEAD;

std::string encode(const char* charset, const std::string& utf8)
{
    QStringEncoder enc(charset);
    return QByteArray(enc.encode(QString::fromStdString(utf8))).toStdString();
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& w : util::split(util::collapse_ws(text), ' '))
        out.push_back(w);
    return out;
}

// The standard output of a program found on the machine; nothing when it is missing or fails.
std::optional<std::string> tool_output(const QString& program, const QStringList& args)
{
    const QString exe = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/bin")});
    if (exe.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(exe, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput().toStdString();
}

// pdftotext in its layout mode, the mode of the page text we take (its default mode also joins
// words hyphenated across lines).
std::optional<std::string> pdftotext(const std::string& path)
{
    return tool_output(QStringLiteral("pdftotext"), {QStringLiteral("-q"), QStringLiteral("-layout"),
                                                     QString::fromStdString(path), QStringLiteral("-")});
}

// The lines python-docx gives for a document: non-blank paragraphs, then the table rows with
// a cell that repeats the one before it left out.
std::optional<Json> python_docx_lines(const std::string& path)
{
    const auto out = tool_output(QStringLiteral("python3"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("import docx, json, sys\n"
                                                 "d = docx.Document(sys.argv[1])\n"
                                                 "lines = [p.text for p in d.paragraphs if p.text.strip()]\n"
                                                 "for t in d.tables:\n"
                                                 "    for row in t.rows:\n"
                                                 "        cells = []\n"
                                                 "        for c in row.cells:\n"
                                                 "            x = c.text.strip().replace('\\n', ' ')\n"
                                                 "            if cells and cells[-1] == x: continue\n"
                                                 "            cells.append(x)\n"
                                                 "        if any(cells): lines.append(' | '.join(cells))\n"
                                                 "print(json.dumps(lines))\n"),
                                  QString::fromStdString(path)});
    if (!out)
        return std::nullopt;
    return Json::parse(*out);
}

std::string write_temp(const QTemporaryDir& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

const std::string LONG_TEXT = "Технічне завдання: постачання паперу офісного формату А4, 500 пачок.";

} // namespace

TEST(DocText, AllReadersAreAvailable)
{
    EXPECT_EQ(docs::extractors_available(),
              (std::map<std::string, bool>{{"docx", true}, {"pdf", true}, {"xlsx", true}}));
}

// A program whose PDF module is not in its folder says that its own module is missing, by name;
// nothing to install from the system would help. Runs this test program from a copy in a folder
// without the module.
TEST(DocText, MissingPdfModuleNamesItselfInTheStatus)
{
    if (std::getenv("KORVELIN_WITHOUT_MODULES")) {
        config::FROZEN = true; // as installed: the modules only from the program's own folder
        EXPECT_FALSE(docs::extractors_available().at("pdf"));
        const auto r = docs::extract_text(make_pdf({{"Technical task: office paper A4, 500 packs."}}), "pdf");
        EXPECT_EQ(r.status, "missing-lib: модуль читання PDF (korvelin_pdf) не знайдено в папці програми — "
                            "перевстановіть програму");
        EXPECT_EQ(r.text, "");
        // The other readers are linked into the program and still read.
        EXPECT_EQ(docs::extract_text(make_docx(para(run(LONG_TEXT))), "docx").text, LONG_TEXT);
        return;
    }
    QTemporaryDir tmp;
    const auto child =
        support::run_copy(tmp.path().toStdString() + "/no-modules/bin", support::current_test(),
                          {"KORVELIN_WITHOUT_MODULES=1", "ZT_DATA_DIR=" + tmp.path().toStdString()});
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

// A PDF module that is there but does not load says why: its file damaged, or a system library it
// needs missing (named, so the user knows what to install). A PDF inside an archive is not dropped
// without a word. Runs this test program from copies whose plugins folder holds such a module.
TEST(DocText, APdfModuleThatDoesNotLoadSaysWhy)
{
    const std::string head = "missing-lib: не вдалося завантажити модуль читання PDF (korvelin_pdf): ";
    const std::map<std::string, std::string> hints = {
        {"damaged", "файл пошкоджений або від іншої версії програми — перевстановіть програму"},
        {"library", "потрібна йому бібліотека libpoppler-kor.so.0: її немає в системі — встановіть пакет, що "
                    "містить libpoppler-kor.so.0"},
    };
    if (const char* which = std::getenv("KORVELIN_PDF_MODULE")) {
        config::FROZEN = true; // as installed: the modules only from the program's own folder
        const std::string status = head + hints.at(which);
        EXPECT_FALSE(docs::extractors_available().at("pdf"));
        const std::string pdf = make_pdf({{"Technical task: office paper A4, 500 packs."}});
        EXPECT_EQ(docs::extract_text(pdf, "pdf").status, status);
        EXPECT_EQ(docs::extract_text(make_zip({{"ТЗ.pdf", pdf}}), "zip").status, status);
        const auto mixed = docs::extract_text(make_zip({{"ТЗ.pdf", pdf}, {"Лист.txt", LONG_TEXT}}), "zip");
        EXPECT_EQ(mixed.status,
                  "ok (не прочитано ТЗ.pdf: " + status.substr(std::string("missing-lib: ").size()) + ")");
        EXPECT_NE(mixed.text.find(LONG_TEXT), std::string::npos);
        return;
    }
    const auto built = modules::find_module("korvelin_pdf");
    ASSERT_TRUE(built);
    const std::map<std::string, std::string> files = {
        {"damaged", "not a library"},
        {"library", support::module_needing(*built, "libpoppler-cpp.so.0", "libpoppler-kor.so.0")}};
    for (const auto& [which, bytes] : files) {
        QTemporaryDir tmp;
        const std::string bin = tmp.path().toStdString() + "/bin";
        std::filesystem::create_directories(bin + "/plugins");
        std::ofstream(bin + "/plugins/korvelin_pdf.so", std::ios::binary) << bytes;
        const auto child =
            support::run_copy(bin, support::current_test(),
                              {"KORVELIN_PDF_MODULE=" + which, "ZT_DATA_DIR=" + tmp.path().toStdString()});
        EXPECT_EQ(child.exit_code, 0) << which << ": " << child.output;
    }
}

TEST(DocText, NormalisesAndCountsCharactersNotBytes)
{
    struct Case
    {
        std::string bytes;
        std::string text;
        std::string status;
    };
    const std::string c49(49, 'x');
    const std::string u49 = [] {
        std::string s;
        for (int i = 0; i < 49; ++i)
            s += "ж"; // 98 bytes, 49 characters
        return s;
    }();
    const std::vector<Case> cases = {
        {c49, c49, docs::STATUS_EMPTY},
        {c49 + "y", c49 + "y", docs::STATUS_OK},
        {u49, u49, docs::STATUS_EMPTY},
        {"  \r\n" + u49 + "ї\r\n\r\n\r\n\r\nкінець \n\n ", u49 + "ї\n\nкінець", docs::STATUS_OK},
        {"a\n\nb\n\n\n\n\nc", "a\n\nb\n\nc", docs::STATUS_EMPTY},
        {"", "", docs::STATUS_EMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto r = docs::extract_text(c.bytes, "TXT");
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(DocText, UnknownFormatsAreUnsupported)
{
    const std::vector<std::pair<std::string, std::string>> cases = {{"xls", "unsupported: .xls"},
                                                                    {"", "unsupported: .bin"},
                                                                    {"odt", "unsupported: .odt"},
                                                                    {"BIN", "unsupported: .bin"}};
    for (const auto& [ext, status] : cases) {
        const auto r = docs::extract_text(LONG_TEXT, ext);
        EXPECT_EQ(r.status, status) << ext;
        EXPECT_TRUE(r.text.empty());
    }
}

TEST(DocText, ContentWinsOverTheName)
{
    const std::string pdf = make_pdf({{"Tender documentation served under a Word name, read as PDF."}});
    const auto as_doc = docs::extract_text(pdf, "doc");
    EXPECT_EQ(as_doc.status, docs::STATUS_OK);
    EXPECT_EQ(as_doc.text, "Tender documentation served under a Word name, read as PDF.");

    const std::string docx = make_docx(para(run(LONG_TEXT)));
    EXPECT_EQ(docs::extract_text(docx, "DOCX").text, LONG_TEXT);
    // Without a name the package is a plain archive of XML parts, none of them readable.
    const auto bare = docs::extract_text(docx, "");
    EXPECT_EQ(bare.status, docs::STATUS_EMPTY);
    EXPECT_TRUE(bare.text.empty());
    EXPECT_EQ(docs::extract_text(docx, "bin").status, docs::STATUS_EMPTY);
}

TEST(DocText, PdfPagesMatchPdftotext)
{
    std::vector<std::vector<std::string>> pages;
    for (int p = 1; p <= 3; ++p)
        pages.push_back({"Page " + std::to_string(p) + " of the tender documentation.",
                         "Delivery of paper (A4), 500 packs, price per pack."});
    const std::string pdf = make_pdf(pages);
    const auto r = docs::extract_text(pdf, "pdf");
    EXPECT_EQ(r.status, docs::STATUS_OK);
    EXPECT_THAT(r.text, StartsWith("Page 1 of the tender documentation.\nDelivery of paper (A4)"));
    EXPECT_THAT(r.text, HasSubstr("Page 3 of the tender documentation."));

    QTemporaryDir dir;
    const auto expected = pdftotext(write_temp(dir, "t.pdf", pdf));
    if (!expected)
        GTEST_SKIP() << "pdftotext is not available";
    EXPECT_EQ(words(r.text), words(*expected));
}

// A one-page PDF with a line of text, then compressed content that shows "A" `times` times, each
// on a new line at the same place: a few KB that a reader without bounds spends seconds and
// hundreds of MB on.
std::string repeated_text_pdf(int times, const std::string& filter = "/FlateDecode")
{
    std::string content =
        "BT /F1 12 Tf 72 760 Td (Technical task: office paper A4, 500 packs, delivery in Kyiv.) Tj";
    for (int i = 0; i < times; ++i)
        content += " (A) '";
    content += " ET";
    // qCompress writes the zlib stream after four bytes of its own.
    std::string packed = qCompress(QByteArray::fromStdString(content), 9).mid(4).toStdString();
    if (filter == "[/FlateDecode /FlateDecode]")
        packed = qCompress(QByteArray::fromStdString(packed), 9).mid(4).toStdString();
    return support::pdf_file(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 4 0 R >>",
         "<< /Length " + std::to_string(packed.size()) + " /Filter " + filter + " >>\nstream\n" + packed +
             "\nendstream",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

TEST(DocText, APdfWhoseContentRepeatsOneTextOperatorIsReadWithinItsBoundAndSaysSo)
{
    for (const std::string filter : {"/FlateDecode", "[/FlateDecode /FlateDecode]"}) {
        const std::string hostile = repeated_text_pdf(300000, filter);
        EXPECT_LT(hostile.size(), 6000u) << filter;
        const auto r = docs::extract_text(hostile, "pdf");
        EXPECT_EQ(r.status, "ok (обрізано: вміст сторінок завеликий, прочитано лише його частину)") << filter;
        EXPECT_THAT(r.text, StartsWith("Technical task: office paper A4, 500 packs, delivery in Kyiv."))
            << filter;
    }
    // Within the bound the same content is read untouched.
    const auto small = docs::extract_text(repeated_text_pdf(2000), "pdf");
    EXPECT_EQ(small.status, "ok");
    EXPECT_THAT(small.text, StartsWith("Technical task: office paper A4, 500 packs, delivery in Kyiv."));
}

TEST(DocText, DamagedFilesEndInAnErrorStatus)
{
    const std::string docx = make_docx(para(run(LONG_TEXT)));
    struct Case
    {
        std::string name;
        std::string bytes;
        std::string ext;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"truncated docx", docx.substr(0, docx.size() / 2), "docx", "error: zip: "},
        {"docx of damaged xml", make_zip({{"word/document.xml", std::string(W_HEAD) + "<w:p>"}}), "docx",
         "error: docx: "},
        {"docx without its text", make_zip({{"word/other.xml", "<x/>"}}), "docx", "error: docx: "},
        {"not a workbook", "just text", "xlsx", "error: zip: "},
        {"damaged pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog" + std::string(200, '\x01'), "pdf",
         "error: pdf: "},
        {"truncated pdf", make_pdf({{"text"}}).substr(0, 60), "pdf", "error: pdf: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = docs::extract_text(c.bytes, c.ext);
        EXPECT_THAT(r.status, StartsWith(c.prefix));
        EXPECT_TRUE(r.text.empty());
        EXPECT_LE(util::char_len(r.status), c.prefix.size() + 120);
    }
}

TEST(DocText, DocxParagraphsThenTablesAsPythonDocxReadsThem)
{
    const std::string table = "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>"
                              "<w:tr>" +
                              cell("Назва") + cell("Кількість") + cell("Ціна") +
                              "</w:tr>"
                              "<w:tr>" +
                              cell("Розділ 1", "<w:gridSpan w:val=\"3\"/>") +
                              "</w:tr>"
                              "<w:tr>" +
                              cell("Папір", "<w:vMerge w:val=\"restart\"/>") + cell("10") + cell(" 2.5 ") +
                              "</w:tr>"
                              "<w:tr>" +
                              cell("", "<w:vMerge/>") + cell("20") + cell("") +
                              "</w:tr>"
                              "<w:tr>" +
                              cell("") + cell(" ") + cell("") +
                              "</w:tr>"
                              "<w:tr><w:tc>" +
                              para(run("два")) + para(run("рядки")) + "</w:tc>" + cell("x") + cell("x") +
                              "</w:tr>"
                              "</w:tbl>";
    const std::string body =
        para(run("Тендерна документація")) + para("") + para(run("   ")) +
        para(run("Ціна") + "<w:r><w:tab/><w:t>за одиницю</w:t><w:br/><w:t>з ПДВ</w:t></w:r>") + table +
        para(run("Після таблиці"));
    const std::string docx = make_docx(body);
    const auto r = docs::extract_text(docx, "docx");
    EXPECT_EQ(r.status, docs::STATUS_OK);
    EXPECT_EQ(r.text, "Тендерна документація\nЦіна\tза одиницю\nз ПДВ\nПісля таблиці\n"
                      "Назва | Кількість | Ціна\nРозділ 1\nПапір | 10 | 2.5\nПапір | 20 | \nдва рядки | x");

    QTemporaryDir dir;
    const auto expected = python_docx_lines(write_temp(dir, "t.docx", docx));
    if (!expected)
        GTEST_SKIP() << "python3 with python-docx is not available";
    EXPECT_EQ(r.text, util::join(expected->get<std::vector<std::string>>(), "\n"));
}

TEST(DocText, DocxTextInsideHyperlinksContentControlsAndInsertions)
{
    const std::string body =
        para("<w:hyperlink r:id=\"rId9\">" + run("посилання") + "</w:hyperlink>" + run(" і текст")) +
        "<w:sdt><w:sdtPr><w:alias w:val=\"Поле\"/></w:sdtPr><w:sdtContent>" + para(run("У полі форми")) +
        "<w:sdt><w:sdtContent>" + para(run("Глибше")) + "</w:sdtContent></w:sdt></w:sdtContent></w:sdt>" +
        para("<w:ins>" + run("вставлено") +
             "</w:ins><w:del><w:r><w:delText>видалено</w:delText></w:r></w:del>") +
        para("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>" +
             run("7")) +
        para("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><w:txbxContent>" +
             para(run("у рамці")) +
             "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>" +
             para(run("у рамці")) + "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>");
    const auto r = docs::extract_text(make_docx(body), "docx");
    EXPECT_EQ(r.text, "посилання і текст\nУ полі форми\nГлибше\nвставлено\n7\nу рамці");

    // Content controls nested without end: the walk stops at its depth bound instead of
    // running out of stack, and the text above the bound is kept.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<w:sdt><w:sdtContent>";
    deep += para(run(LONG_TEXT));
    for (int i = 0; i < 200000; ++i)
        deep += "</w:sdtContent></w:sdt>";
    const auto d = docs::extract_text(make_docx(para(run("Зверху")) + deep), "docx");
    EXPECT_EQ(d.text, "Зверху");
}

TEST(DocText, ArchivesAreReadTwoLevelsDeep)
{
    const std::string deepest = make_zip({{"c.txt", "Найглибший рівень, який уже не читається зовсім."}});
    const std::string inner = make_zip({{"b.txt", "Другий рівень архіву"}, {"deep.zip", deepest}});
    const std::string outer =
        make_zip({{"Оголошення.txt", "Перший рівень архіву"}, {"вкладений.zip", inner}});
    const auto r = docs::extract_text(outer, "zip");
    EXPECT_EQ(r.status, docs::STATUS_OK);
    EXPECT_EQ(r.text, "=== Оголошення.txt ===\nПерший рівень архіву\n\n=== вкладений.zip ===\n"
                      "=== b.txt ===\nДругий рівень архіву");
    EXPECT_EQ(docs::extract_text(deepest, "zip", 2).status, "unsupported: .zip");
    EXPECT_EQ(docs::extract_text(deepest, "txt", 2).status, "unsupported: .zip"); // by content
}

TEST(DocText, ArchiveMembersAreChosenAndBounded)
{
    std::vector<Member> members = {
        {"папка/", ""}, {"підпис.p7s", LONG_TEXT}, {"скан.JPG", LONG_TEXT}, {"logo.png", LONG_TEXT}};
    for (int i = 4; i < 35; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        members.push_back({"f" + n + ".txt", "текст " + n});
    }
    const auto r = docs::extract_text(make_zip(members), "zip");
    EXPECT_THAT(r.text, StartsWith("=== f04.txt ===\nтекст 04\n\n=== f05.txt ===\n"));
    EXPECT_THAT(r.text, HasSubstr("=== f29.txt ===\nтекст 29")); // the 30th name
    EXPECT_THAT(r.text, Not(HasSubstr("f30.txt")));
    EXPECT_THAT(r.text, Not(HasSubstr("Технічне")));

    // A member over the cap by its declared size, and one that declares little and inflates
    // past the cap: both left out without inflating them whole.
    const std::string big(docs::MAX_FILE_BYTES + 1, 'z');
    std::string bombs = make_zip({{"big.txt", big}, {"bomb.txt", big}, {"ok.txt", LONG_TEXT}});
    declare_size(bombs, "bomb.txt", 100);
    const auto b = docs::extract_text(bombs, "zip");
    EXPECT_EQ(b.status, docs::STATUS_OK);
    EXPECT_EQ(b.text, "=== ok.txt ===\n" + LONG_TEXT);
}

TEST(DocText, AnArchiveTreeInflatesAtMostItsBudgetAndStopsOnACancel)
{
    // Archives of a zero-filled member just under the cap: 275 MiB to inflate from a few
    // hundred kilobytes. Inflating stops at the budget, and the members after it are not read.
    const std::string zeros(docs::MAX_FILE_BYTES - 1, '\0');
    const std::string inner = make_zip({{"zeros.bin", zeros}});
    std::vector<Member> members = {{"first.txt", LONG_TEXT}};
    for (int i = 0; i < 11; ++i)
        members.push_back({"inner" + std::to_string(i) + ".zip", inner});
    members.push_back({"last.txt", LONG_TEXT + " Останній."});
    const std::string outer = make_zip(members);
    ASSERT_GT(11 * zeros.size(), docs::MAX_ARCHIVE_INFLATED_BYTES);
    ASSERT_LT(outer.size(), 1048576u);
    const auto r = docs::extract_text(outer, "zip");
    EXPECT_EQ(r.text, "=== first.txt ===\n" + LONG_TEXT);

    // A cancel is seen between members and between the chunks of one.
    int polls = 0;
    EXPECT_THROW(docs::extract_text(outer, "zip", 0, [&] { return ++polls >= 5; }), util::SearchCancelled);
    EXPECT_EQ(polls, 5);
}

TEST(DocText, AWorkbookOfOneLongStringInManyCellsIsReadUpToItsBoundAndSaysSo)
{
    // A workbook of a few kilobytes whose 20,000 cells all point to one 30,000-letter shared
    // string: 600 MB of text if every cell were read.
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string rows;
    for (int r = 1; r <= 2000; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 10; ++c)
            rows += R"(<c t="s"><v>0</v></c>)";
        rows += "</row>";
    }
    const std::string book = make_zip({
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="r1" Type=")" +
             rel + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         "<workbook " + ns + R"(><sheets><sheet name="Ціни" sheetId="1" r:id="s1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="s1" Type=")" +
             rel + R"(worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="t" Type=")" + rel +
             R"(sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData>" + rows + "</sheetData></worksheet>"},
        {"xl/sharedStrings.xml", "<sst " + ns + "><si><t>" + std::string(30000, 'x') + "</t></si></sst>"},
    });
    ASSERT_LT(book.size(), 32768u);
    const auto r = docs::extract_text(book, "xlsx");
    EXPECT_LE(r.text.size(), docs::MAX_WORKBOOK_TEXT_BYTES);
    EXPECT_GT(r.text.size(), docs::MAX_WORKBOOK_TEXT_BYTES / 2);
    EXPECT_TRUE(docs::status_ok(r.status)) << r.status;
    EXPECT_THAT(r.status, ::testing::StartsWith("ok (обрізано: клітинки книги займають понад 8 МБ"));
    EXPECT_THAT(r.status, ::testing::HasSubstr("аркуша «Ціни»"));
    EXPECT_TRUE(docs::status_ok(docs::STATUS_OK));
    EXPECT_FALSE(docs::status_ok(docs::STATUS_EMPTY));
    EXPECT_FALSE(docs::status_ok("okay"));
}

TEST(DocText, HtmlNestedTooDeepIsAnError)
{
    std::string deep;
    for (int i = 0; i < 40000; ++i)
        deep += "<div>";
    deep += LONG_TEXT;
    EXPECT_EQ(docs::extract_text(deep, "html").status, "error: html: HTML вкладено глибше за 512 рівнів");
    // An archive of such pages is read at once too.
    std::vector<Member> pages;
    for (int i = 0; i < 29; ++i)
        pages.push_back({"p" + std::to_string(i) + ".html", deep});
    pages.push_back({"ok.txt", LONG_TEXT});
    EXPECT_EQ(docs::extract_text(make_zip(pages), "zip").text, "=== ok.txt ===\n" + LONG_TEXT);
}

TEST(DocText, ArchiveTextIsBoundedOnACharacterBoundary)
{
    std::string part;
    for (std::size_t i = 0; i < docs::MAX_ARCHIVE_TEXT_BYTES / 4; ++i)
        part += "ж";
    const std::string inner = make_zip({{"second.txt", part + "x"}, {"third.txt", part}});
    const auto r = docs::extract_text(make_zip({{"first.txt", part}, {"inner.zip", inner}}), "zip");
    EXPECT_EQ(r.status, docs::STATUS_OK);
    EXPECT_LE(r.text.size(), docs::MAX_ARCHIVE_TEXT_BYTES);
    EXPECT_GT(r.text.size(), docs::MAX_ARCHIVE_TEXT_BYTES - 100);
    EXPECT_THAT(r.text, HasSubstr("=== second.txt ==="));
    EXPECT_THAT(r.text, Not(HasSubstr("third.txt")));
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(QByteArrayView(r.text.data(), static_cast<qsizetype>(r.text.size())));
    EXPECT_FALSE(utf8.hasError());
}

TEST(DocText, PlainTextCharsets)
{
    const std::string cp1251 = encode("windows-1251", LONG_TEXT);
    ASSERT_NE(cp1251, LONG_TEXT);
    EXPECT_EQ(docs::extract_text(cp1251, "txt").text, LONG_TEXT);
    EXPECT_EQ(docs::extract_text(cp1251, "csv").text, LONG_TEXT);
    // Mostly UTF-8 with stray bytes: the stray bytes are dropped.
    EXPECT_EQ(docs::extract_text("\xEF\xBB\xBF" + LONG_TEXT + "\xFF\xC0", "txt").text, LONG_TEXT);
    // A zero byte among the first 1,000 bytes: a binary file, no text.
    EXPECT_EQ(docs::extract_text(LONG_TEXT + '\0' + LONG_TEXT, "txt").text, "");
    EXPECT_EQ(docs::extract_text(std::string(1000, 'a') + '\0', "txt").status, docs::STATUS_OK);
}

TEST(DocText, HtmlWithoutScriptsAndStyles)
{
    const std::string page =
        "<html><head><meta charset=\"windows-1251\"><title>Оголошення</title>"
        "<style>p { color: red }</style><script>var x = \"<p>не текст</p>\";</script></head>"
        "<body><h1>Закупівля  паперу</h1><p>Ціна &amp; умови&nbsp;постачання<!-- коментар --></p>"
        "<SCRIPT type=\"text/javascript\">\nalert(1)\n</SCRIPT><ul><li>перший</li><li>другий</li>"
        "</ul><pre>рядок 1\n  рядок 2</pre></body></html>";
    const std::string expected =
        "Оголошення\nЗакупівля паперу\nЦіна & умови\u00A0постачання\nперший\nдругий\n"
        "рядок 1\n  рядок 2";
    EXPECT_EQ(docs::extract_text(encode("windows-1251", page), "html").text, expected);
    const auto r = docs::extract_text(util::replace_all(page, "windows-1251", "utf-8"), "HTM");
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(r.status, docs::STATUS_OK);
}

TEST(DocText, OldWordScannerTakesUtf16RunsAtAnyOffset)
{
    std::string first;
    while (util::char_len(first) < 200)
        first += "Технічні вимоги до товару, Word 97. ";
    const std::string data = std::string("\x01\x02\x03", 3) + utf16le(first + "a     b") + "\xFF\x00\xFF" +
                             utf16le("коротко") + std::string("\x05", 1) + utf16le("Додаток 1");
    EXPECT_EQ(docs::doc_text(data), first + "a  b\nДодаток 1");
    EXPECT_EQ(docs::extract_text(data, "doc").status, docs::STATUS_OK);
}

// Word ends each paragraph with a carriage return (0x0D) and a line inside one with 0x0B: both end
// a line, where dropping the carriage return glued "ЗМІСТ" to "ВСТУП". Guillemets, the
// apostrophe ’ and the other signs of Ukrainian text do not cut the text either.
TEST(DocText, OldWordParagraphMarksEndLinesAndSignsStayInTheText)
{
    std::string body;
    while (util::char_len(body) < 200)
        body += "Учасник надає довідку за формою «Додаток 1» щодо об’єкта закупівлі — № 5… ";
    const std::string data =
        std::string("\x01\x02", 2) +
        utf16le("МІНІСТЕРСТВО ОСВІТИ УКРАЇНИ\rЧЕРНІВЕЦЬКИЙ УНІВЕРСИТЕТ\rЗМІСТ\rВСТУП\r") +
        utf16le("Рядок перший\vрядок другий\r" + body) + std::string("\x07\x00", 2);
    const auto r = docs::extract_text(data, "doc");
    EXPECT_EQ(r.status, docs::STATUS_OK);
    EXPECT_EQ(
        r.text,
        "МІНІСТЕРСТВО ОСВІТИ УКРАЇНИ\nЧЕРНІВЕЦЬКИЙ УНІВЕРСИТЕТ\nЗМІСТ\nВСТУП\nРядок перший\nрядок другий\n" +
            util::trim(body));
}

TEST(DocText, OldWordScannerFallsBackToWindows1251Runs)
{
    const std::string shorter = utf16le("Заголовок документа");
    const std::string data =
        shorter + std::string("\x00\x01", 2) + encode("windows-1251", "Ціна за одиницю товару з ПДВ") +
        std::string("\x01\x7F", 2) + encode("windows-1251", "коротке") + std::string("\x02", 1) +
        encode("windows-1251", "Їжак і єнот   ідуть   до Ґанку");
    // Ґ (0xA5) is not among the letters the fallback takes: the run breaks there.
    EXPECT_EQ(docs::doc_text(data), "Ціна за одиницю товару з ПДВ\nЇжак і єнот  ідуть  до ");
}

TEST(DocText, RtfScanner)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'b3\'f2})", "Привіт"},
        {R"(\'CF and \'98)", R"(\'CF and )"}, // upper-case digits are no escape; 0x98 has no character
        {R"(\u1058?\u1077\u1082?\u1089?\u1090?)", "Текст"},
        {R"(\u-255?)", "！"},               // 65,536 - 255 = U+FF01
        {R"(\u65601?)", "A"},               // modulo 65,536
        {R"(\u-10179?\u-8704?)", "😀"},      // a surrogate pair
        {R"(a\u-10179?b\u-8704?c)", "abc"}, // lone surrogates are dropped
        {R"({\b bold\b0} plain\fs-24 x\par)"
         "\n"
         "next",
         "bold plainx\nnext"},
        {R"({\fonttbl{\f0\fswiss Arial;}}\'d2\'e5\'ea\'f1\'f2)", "Arial;Текст"},
    };
    for (const auto& [rtf, text] : cases)
        EXPECT_EQ(docs::rtf_text(rtf), text) << rtf;

    // The Windows-1251 table agrees with the system's converter for every byte above 0x7F.
    QStringDecoder cp1251("windows-1251");
    ASSERT_TRUE(cp1251.isValid());
    for (int b = 0x80; b <= 0xFF; ++b) {
        static const char* hex = "0123456789abcdef";
        const std::string escape = std::string("\\'") + hex[b >> 4] + hex[b & 15];
        const std::string expected =
            b == 0x98 ? "" : util::ss(cp1251.decode(QByteArray(1, static_cast<char>(b))));
        EXPECT_EQ(docs::rtf_text(escape), expected) << b;
    }
    EXPECT_EQ(docs::extract_text(R"({\rtf1 )" + std::string(60, 'r') + "}", "RTF").status, docs::STATUS_OK);
}

// The line breaks of an RTF file's source are no text: a writer wraps its lines anywhere, inside
// paragraphs too. The words for a paragraph's, a line's or a row's end end a line; a tab or a
// table cell is a tab.
TEST(DocText, RtfLinesEndWhereTheDocumentSaysNotWhereItsSourceWraps)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\\rtf1 \\pard \\'d2\\'f0\\'e5\\'ed\\'b3\\'ed\\'e3-\\'ea\\'f3\\'f0\\'f1 \\'e7\r\n"
         " \\'ee\\'f1\\'ed\\'ee\\'e2 "
         "\\'ef\\'f0\\'ee\\'e3\\'f0\\'e0\\'ec\\'f3\\'e2\\'e0\\'ed\\'ed\\'ff\\par\r\n"
         "\\pard Next\\line line\\par}",
         "Тренінг-курс з основ програмування\nNext\nline\n"},
        {"{\\trowd A\\cell B\\cell\\row\n}", "A\tB\t\n"},
        {"a\\tab b", "a\tb"},
        {"\\pard\\parskip x", "x"}, // other words beginning like them are no line ends
    };
    for (const auto& [rtf, text] : cases)
        EXPECT_EQ(docs::rtf_text(rtf), text) << rtf;
}

// A text file saved as UTF-16 ("Unicode") with its byte-order mark, in either byte order, reads as
// its text, not as a binary file without any.
TEST(DocText, Utf16TextWithAByteOrderMarkIsRead)
{
    const std::string le = "\xFF\xFE" + utf16le(LONG_TEXT);
    std::string be = "\xFE\xFF";
    for (std::size_t i = 0; i + 1 < le.size() - 2; i += 2)
        be += std::string{le[i + 3], le[i + 2]};
    for (const std::string& data : {le, be}) {
        const auto r = docs::extract_text(data, "txt");
        EXPECT_EQ(r.status, docs::STATUS_OK);
        EXPECT_EQ(r.text, LONG_TEXT);
    }
}

TEST(DocText, PublicPdfMatchesPdftotext)
{
    const std::string rel = "docs/02_nszu_zminy-do-dohovoriv_text.pdf";
    if (!support::has_shared_data(rel))
        GTEST_SKIP() << "shared data absent";
    const std::string path = support::shared_data(rel);
    const auto r = docs::extract_text(file_bytes(path), "pdf");
    EXPECT_EQ(r.status, docs::STATUS_OK);
    EXPECT_THAT(r.text, HasSubstr("НАЦІОНАЛЬНА СЛУЖБА ЗДОРОВ’Я УКРАЇНИ"));
    const auto expected = pdftotext(path);
    if (!expected)
        GTEST_SKIP() << "pdftotext is not available";
    auto ours = words(r.text), theirs = words(*expected);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
}

TEST(DocText, PublicDocxXlsxAndZip)
{
    const std::string docx_rel = "docs/04_rbot_paper0000001_dohovir.docx";
    const std::string xlsx_rel = "docs/05_nszu_reabilitatsiya_dodatok.xlsx";
    const std::string zip_rel = "docs/06_nszu_vedennya-emz.zip";
    if (!support::has_shared_data(docx_rel) || !support::has_shared_data(xlsx_rel) ||
        !support::has_shared_data(zip_rel))
        GTEST_SKIP() << "shared data absent";

    const auto docx = docs::extract_text(file_bytes(support::shared_data(docx_rel)), "docx");
    EXPECT_EQ(docx.status, docs::STATUS_OK);
    EXPECT_THAT(docx.text, StartsWith("Договір постачання № {{contract.contractNumber}}\nм. Київ\t"));
    if (const auto lines = python_docx_lines(support::shared_data(docx_rel))) {
        std::set<std::string> ours;
        for (const auto& line : util::split(docx.text, '\n'))
            ours.insert(util::trim(line));
        for (const auto& line : *lines)
            EXPECT_TRUE(ours.count(util::trim(line.get<std::string>()))) << line;
    }

    const auto xlsx = docs::extract_text(file_bytes(support::shared_data(xlsx_rel)), "xlsx");
    EXPECT_EQ(xlsx.status, docs::STATUS_OK);
    const auto rows = util::split(xlsx.text, '\n');
    ASSERT_EQ(rows.size(), 174u); // the sheet line and its 173 rows with values
    EXPECT_EQ(rows[0], "[Аркуш Аркуш1]");
    EXPECT_EQ(rows[1], "Додаток до листа НСЗУ");
    EXPECT_THAT(rows[2], StartsWith("ЄДРПОУ | Назва надавача | Регіон | Договір | Пакет | Місяць"));
    EXPECT_THAT(rows[3], StartsWith("01111121 | КОМУНАЛЬНЕ НЕКОМЕРЦІЙНЕ ПІДПРИЄМСТВО"));

    const auto zip = docs::extract_text(file_bytes(support::shared_data(zip_rel)), "zip");
    EXPECT_EQ(zip.status, docs::STATUS_OK);
    const std::string folder = "=== Додаткові роз'яснення АМБ емз 1921711-15-23/";
    for (const char* member :
         {"Додаток_1.xlsx ===\n[Аркуш ", "Додаток_2.docx ===\n", "Додаток_3.docx ===\n",
          "Додаток_4.docx ===\n", "Узагальнення_лист_роз'яснення_ведення_амб_ЕМЗ.pdf ===\n"})
        EXPECT_THAT(zip.text, HasSubstr(folder + member));
}

TEST(DocText, PublicHtmlMatchesATagStrippingReader)
{
    const std::string rel = "docs/10b_prozorro-sale_tor_landLease.html";
    if (!support::has_shared_data(rel))
        GTEST_SKIP() << "shared data absent";
    const std::string path = support::shared_data(rel);
    const auto r = docs::extract_text(file_bytes(path), "html");
    EXPECT_EQ(r.status, docs::STATUS_OK);
    EXPECT_THAT(r.text, StartsWith("ToR:landLease — mepps-md.tor 1.0.0 documentation\n"));
    EXPECT_THAT(r.text, Not(HasSubstr("function(")));
    // Python's own reading: scripts and styles cut out, tags to blanks, references decoded.
    const auto expected =
        tool_output(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import html, re, sys\n"
                                    "s = open(sys.argv[1], encoding='utf-8').read()\n"
                                    "s = re.sub(r'(?is)<(script|style)\\b.*?</\\1\\s*>', ' ', s)\n"
                                    "s = re.sub(r'(?s)<!--.*?-->', ' ', s)\n"
                                    "print(html.unescape(re.sub(r'<[^>]+>', ' ', s)))\n"),
                     QString::fromStdString(path)});
    if (!expected)
        GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(words(r.text), words(*expected));
}
