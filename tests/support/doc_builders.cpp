// Small documents built in memory for the tests of the text readers and the downloads.
#include "support/doc_builders.h"

#include <zip.h>

#include <QString>

namespace support {

// A ZIP archive of the members, deflated, built in memory.
std::string make_zip(const std::vector<Member>& members)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(buf);
    zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
    for (const Member& m : members) {
        if (!m.name.empty() && m.name.back() == '/')
            zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8);
        else
            zip_file_add(z, m.name.c_str(), zip_source_buffer(z, m.data.data(), m.data.size(), 0),
                         ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    std::string out;
    zip_source_open(buf);
    zip_source_seek(buf, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(zip_source_tell(buf)));
    zip_source_seek(buf, 0, SEEK_SET);
    zip_source_read(buf, out.data(), out.size());
    zip_source_close(buf);
    zip_source_free(buf);
    return out;
}

// Rewrites the declared uncompressed size of the member `name` (of every member when `name` is
// empty), in its local and central headers, as a zip bomb would.
void declare_size(std::string& zip, const std::string& name, std::uint32_t size)
{
    for (std::size_t i = 0; i + 30 < zip.size(); ++i) {
        std::size_t at = 0;
        if (zip.compare(i, 4, "PK\x03\x04") == 0 &&
            (name.empty() || zip.compare(i + 30, name.size(), name) == 0))
            at = i + 22;
        else if (zip.compare(i, 4, "PK\x01\x02") == 0 &&
                 (name.empty() || zip.compare(i + 46, name.size(), name) == 0))
            at = i + 24;
        else
            continue;
        for (int k = 0; k < 4; ++k)
            zip[at + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
    }
}

extern const char* const W_HEAD;
const char* const W_HEAD =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body>)";

// A Word document of the given body XML, as Word packages one.
std::string make_docx(const std::string& body)
{
    return make_zip({
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
         R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
         R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
         R"(Target="word/document.xml"/></Relationships>)"},
        {"word/document.xml", W_HEAD + body + "<w:sectPr/></w:body></w:document>"},
    });
}

std::string para(const std::string& runs)
{
    return "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>" + runs + "</w:p>";
}

std::string run(const std::string& text)
{
    return "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

std::string cell(const std::string& text, const std::string& props)
{
    return "<w:tc><w:tcPr>" + props + "</w:tcPr>" + para(run(text)) + "</w:tc>";
}

// A PDF of pages of Helvetica text lines (ASCII), written by hand.
std::string make_pdf(const std::vector<std::vector<std::string>>& pages)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const auto& lines : pages) {
        std::string content = "BT /F1 12 Tf 72 770 Td 16 TL";
        for (const auto& line : lines)
            content += " (" + line + ") Tj T*";
        content += " ET";
        const int page_no = static_cast<int>(objects.size()) + 1;
        kids += std::to_string(page_no) + " 0 R ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
            ">> /Contents " +
            std::to_string(page_no + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    return pdf_file(objects);
}

std::string pdf_file(const std::vector<std::string>& objects)
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t o : offsets) {
        const std::string n = std::to_string(o);
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string utf16le(const std::string& utf8)
{
    const QString s = QString::fromStdString(utf8);
    std::string out;
    for (const QChar c : s) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

} // namespace support
