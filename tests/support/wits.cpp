/*
 * Builds the request path and the XML answer that tests use in place of the tariff service, by
 * plain string assembly with no network or shared state.
 */
#include "support/wits.h"

#include <sstream>

namespace support {

std::string wits_path(int year)
{
    return "/API/V1/SDMX/V21/datasource/TRN/reporter/804/partner/000/product/all/year/" +
           std::to_string(year) + "/datatype/reported";
}

std::string wits_sdmx(std::size_t n, double rate)
{
    std::ostringstream x;
    x << R"(<?xml version="1.0" encoding="UTF-8"?>)"
      << R"(<message:StructureSpecificData xmlns:message="urn:sdmx:message" xmlns:ns1="urn:wits:trn">)"
      << "<message:Header><message:ID>TRN</message:ID></message:Header><message:DataSet>";
    // The codes run on without a gap: n = 3 gives 847000, 847001 and 847002. With n = 0 the data
    // set is empty but still well-formed.
    for (std::size_t i = 0; i < n; ++i)
        x << R"(<ns1:Series REPORTER="804" PARTNER="000" PRODUCTCODE=")" << 847000 + i
          << R"("><ns1:Obs TIME_PERIOD="2024" OBS_VALUE=")" << rate << R"("/></ns1:Series>)";
    x << "</message:DataSet></message:StructureSpecificData>";
    return x.str();
}

} // namespace support
