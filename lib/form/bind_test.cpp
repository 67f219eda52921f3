// The binder over URL-encoded, multipart, JSON and XML bodies, and the bodies it refuses.
#include "lib/form/bind.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// A record of each field kind, with fields the table leaves out (ID, ActiveTags).
struct Sample {
  std::int64_t ID = 0;
  std::string Title;
  std::string PublishTime;
  bool IsActive = false;
  std::vector<std::string> Tags;
  std::map<std::int64_t, bool> ActiveTags;

  // Compares all members, ID and ActiveTags included, so a write to a field outside the table
  // makes a comparison fail.
  bool operator==(const Sample&) const = default;
};

}  // namespace

// Must stand before the first use of Bind with a Sample, as a template cannot be specialized after
// it has been instantiated for that type.
template <>
struct form::Fields<Sample> {
  static constexpr std::string_view record = "Sample";
  // "Tags" and "PublishTime" differ from their form names by more than letter case, so a lookup in
  // the wrong set of names finds nothing and the test shows it. "Title" alone could not tell the
  // two sets apart.
  static constexpr std::array<form::Field<Sample>, 4> list{{
      {"Title", "title", "", &Sample::Title},
      {"PublishTime", "publish_time", "", &Sample::PublishTime},
      {"IsActive", "is_active", "", &Sample::IsActive},
      {"Tags", "tag", "", &Sample::Tags},
  }};
};

namespace form {
namespace {

constexpr std::string_view kForm = "application/x-www-form-urlencoded";
// The boundary is repeated in the delimiter lines that Multipart() writes and in the hand-written
// bodies below; all must agree.
constexpr std::string_view kMultipart = "multipart/form-data; boundary=XyZ";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kXml = "application/xml";

// Pre-filled, so that a field a body leaves alone shows.
Sample Start() {
  // Each member differs from its value in a default-constructed Sample, so a field that was reset
  // by mistake is told apart from one left alone.
  return {.ID = 1,
          .Title = "old",
          .PublishTime = "2020-01-01",
          .IsActive = true,
          .Tags = {"9"},
          .ActiveTags = {{9, true}}};
}

// Applies `change` to a fresh Start(), so a table row states just the fields its body should alter
// and the comparison covers the rest.
template <class Change>
Sample StartWith(Change change) {
  Sample s = Start();
  change(s);
  return s;
}

// A multipart body of value parts ("name", "value") and, for a name starting with
// "file:", a file part.
std::string Multipart(std::vector<std::pair<std::string, std::string>> parts) {
  // The text before the first delimiter and after the closing one belongs to no part, and a reader
  // has to skip both.
  std::string body = "preamble\r\n";
  for (const auto& [name, value] : parts) {
    // For {"title", "x"} this gives the delimiter line, the disposition header with name="title",
    // a blank line and "x". The line break after the value belongs to the next delimiter, so the
    // value read back is "x" without it.
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"";
    if (name.starts_with("file:")) {
      // Cuts the five characters of "file:", so "file:title" becomes a file part named "title". It
      // names a real text field and must still be ignored.
      body += name.substr(5) + "\"; filename=\"a.txt\"\r\nContent-Type: text/plain";
    } else {
      body += name + "\"";
    }
    body += "\r\n\r\n" + value + "\r\n";
  }
  return body + "--XyZ--\r\nepilogue";
}

// The body is an owned string because some rows build it at run time; the views refer to literals,
// which outlive the table.
struct Accepted {
  std::string_view what;
  std::string_view contentType;
  std::string body;
  Sample want;
};

// Keys without a field are passed over without an error, as with "id" or "other". An empty value
// still counts as posted: "tag=" gives a list of one empty text and "is_active=" turns the flag
// off, while a JSON null leaves the field as it was. A key without "=", like "publish_time" at the
// end of a body, posts an empty value. Escapes in keys are decoded before brackets are read, so
// "tag%5B%5D" and "tag[]" feed the same list.
TEST(BindTest, FillsPostedFieldsAndKeepsTheOthers) {
  const Accepted cases[] = {
      // URL-encoded: form names in any case, brackets, repeats, escapes.
      {"key case", kForm, "TITLE=x", StartWith([](Sample& s) { s.Title = "x"; })},
      {"last value wins", kForm, "title=a&Title=b", StartWith([](Sample& s) { s.Title = "b"; })},
      {"repeated list key", kForm, "tag=3&tag=5", StartWith([](Sample& s) {
         s.Tags = {"3", "5"};
       })},
      {"tag[] counts as tag", kForm, "tag%5B%5D=3&tag[]=5", StartWith([](Sample& s) {
         s.Tags = {"3", "5"};
       })},
      {"one empty list value", kForm, "tag=", StartWith([](Sample& s) { s.Tags = {""}; })},
      {"no comma split", kForm, "tag=1,2&tag=", StartWith([](Sample& s) {
         s.Tags = {"1,2", ""};
       })},
      {"dotted key is ignored", kForm, "tag[0]=3&title[a]=x", Start()},
      {"id and ActiveTags never filled", kForm, "id=7&ID=8&ActiveTags=1&activetags[2]=on", Start()},
      {"empty values", kForm, "title=&is_active=&publish_time",
       StartWith([](Sample& s) { s.Title = "", s.IsActive = false, s.PublishTime = ""; })},
      {"escapes, plus and raw bytes", kForm, "title=%D0%B8+x%2B&publish_time=%FF%fe",
       StartWith([](Sample& s) { s.Title = "и x+", s.PublishTime = "\xFF\xFE"; })},
      {"parameters and case of the type", "Application/X-WWW-Form-Urlencoded; charset=UTF-8",
       "title=x&&", StartWith([](Sample& s) { s.Title = "x"; })},
      {"empty body", kForm, "", Start()},

      // Multipart: value parts by form name, file parts ignored, brackets not special.
      {"multipart values", kMultipart,
       Multipart({{"TITLE", "a,b"}, {"tag", "3"}, {"tag", ""}, {"is_active", "0"}}),
       StartWith([](Sample& s) {
         s.Title = "a,b", s.Tags = {"3", ""}, s.IsActive = false;
       })},
      {"multipart file part ignored", kMultipart,
       Multipart({{"file:title", "file text"}, {"tag[]", "4"}, {"id", "7"}}), Start()},
      {"multipart quoted boundary", "multipart/form-data; boundary=\"XyZ\"",
       Multipart({{"title", "line 1\r\nline 2"}}),
       StartWith([](Sample& s) { s.Title = "line 1\r\nline 2"; })},

      // JSON: record field names in any case.
      {"json fields", kJson,
       R"({"title":"x","PUBLISHTIME":"2021-03-05","isActive":false,"tags":["3","5"],"ID":7,)"
       R"("ActiveTags":{"1":true},"other":[1,{"a":null}]})",
       StartWith([](Sample& s) {
         s.Title = "x", s.PublishTime = "2021-03-05", s.IsActive = false, s.Tags = {"3", "5"};
       })},
      {"json flag text, null keeps, empty list", kJson,
       R"({"IsActive":"F","Title":null,"Tags":[]})",
       StartWith([](Sample& s) { s.IsActive = false, s.Tags = {}; })},
      {"vendor json type", "application/vnd.blog.form+JSON; charset=utf-8", R"({"Title":"v"})",
       StartWith([](Sample& s) { s.Title = "v"; })},
      {"json invalid UTF-8 kept", kJson, "{\"Title\":\"\xD0\"}",
       StartWith([](Sample& s) { s.Title = "\xD0"; })},

      // XML: child elements of the root by record field name.
      {"xml fields", kXml,
       "<?xml version=\"1.0\"?><form id=\"3\"><title>a &amp; &lt;b&gt; &#1080;</title>"
       "<Tags>3</Tags><Tags><![CDATA[5,6]]></Tags><IsActive>on</IsActive><ID>7</ID>"
       "<PublishTime/><!-- note --></form>",
       StartWith([](Sample& s) {
         s.Title = "a & <b> и", s.Tags = {"3", "5,6"}, s.IsActive = true, s.PublishTime = "";
       })},
      {"text/xml", "text/xml; charset=utf-8", "<a><Title>x</Title></a>",
       StartWith([](Sample& s) { s.Title = "x"; })},
  };
  for (const Accepted& c : cases) {
    // A new record for each row, as values left by the row before would hide a field that was not
    // filled.
    Sample s = Start();
    auto bound = Bind(c.contentType, c.body, s);
    EXPECT_TRUE(bound) << c.what << ": " << (bound ? "" : bound.error().Message());
    // Checked even when binding failed, so one run reports both the error and the state of the
    // record.
    EXPECT_EQ(s, c.want) << c.what;
  }
}

// Flag texts are matched exactly, with no trimming and no case folding: "True" is accepted but
// "tRUE", "On" and " true" are refused.
TEST(BindTest, FlagTexts) {
  for (std::string_view t : {"on", "1", "t", "T", "true", "TRUE", "True"}) {
    // Starts with the flag off, so a true result can come only from the body.
    Sample s;
    ASSERT_TRUE(Bind(kForm, "is_active=" + std::string(t), s)) << t;
    EXPECT_TRUE(s.IsActive) << t;
  }
  for (std::string_view f : {"", "0", "f", "F", "false", "FALSE", "False"}) {
    // Starts with the flag on, for the same reason; a default record would pass even if nothing
    // were written.
    Sample s = Start();
    ASSERT_TRUE(Bind(kForm, "is_active=" + std::string(f), s)) << f;
    EXPECT_FALSE(s.IsActive) << f;
  }
  for (std::string_view bad : {"yes", "tRUE", "On", "2", " true", "off"}) {
    Sample s;
    EXPECT_FALSE(Bind(kForm, "is_active=" + std::string(bad), s)) << bad;
  }
}

// One body that must be refused. Status and message piece together tell which check refused it, so
// a row cannot pass because of an unrelated error.
struct Refused {
  std::string_view what;
  std::string_view contentType;
  std::string body;
  int status;                 // 422, or 0 for a plain (internal) error
  std::string_view mentions;  // a piece the error message must contain
};

TEST(BindTest, RefusesBodiesItCannotReadAndChangesNothing) {
  // The brackets balance, so this is well-formed JSON that must be refused all the same. At
  // 200,010 bytes it is far below kMaxBodyBytes, which rules out the size check as the cause.
  const std::string deepJson =
      "{\"Title\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Several rows put a good value such as "title=x" before the bad one, so writing values while
  // reading would show up as a changed Title. "is_active=yes" with "IS_ACTIVE=maybe" makes two
  // failures for one field, and the message names the first and counts "1 more". The oversized
  // rows carry kMaxBodyBytes bytes of filler, so the markup around it pushes the body past the
  // limit.
  const Refused cases[] = {
      {"text/plain", "text/plain", "title=x", 422, "Unprocessable Entity"},
      {"no content type", "", "title=x", 422, "Unprocessable Entity"},
      {"html form as html", "text/html", "title=x", 422, "Unprocessable Entity"},

      {"flag yes", kForm, "title=x&is_active=yes", 0, "\"is_active\""},
      {"failures counted", kForm, "is_active=yes&title=x&IS_ACTIVE=maybe", 0, "1 more"},
      {"bad escape", kForm, "title=x&publish_time=%zz", 0, "%zz"},
      {"cut escape", kForm, "title=%4", 0, "escape"},
      {"bad escape in a key", kForm, "ti%tle=x", 0, "escape"},

      {"multipart without boundary", "multipart/form-data", Multipart({{"title", "x"}}), 0,
       "boundary"},
      {"multipart boundary never closes", kMultipart,
       "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nx\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=\"tag\"\r\n\r\n3",
       0, "closing"},
      {"multipart boundary absent", kMultipart, "title=x", 0, "boundary"},
      {"multipart part without blank line", kMultipart,
       "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\nx\r\n--XyZ--", 0, "blank line"},
      {"multipart flag yes", kMultipart, Multipart({{"is_active", "yes"}}), 0, "is_active"},
      {"multipart over the body limit", kMultipart,
       Multipart({{"title", std::string(kMaxBodyBytes, 'x')}}), 0, "limit"},

      {"malformed json", kJson, R"({"Title":"x",)", 0, "JSON"},
      {"json array at the top", kJson, R"([{"Title":"x"}])", 0, "an array"},
      {"json string at the top", kJson, R"("x")", 0, "a string"},
      {"json number for a text", kJson, R"({"Title":5})", 0, "\"Title\""},
      {"json object for a text", kJson, R"({"Title":{"a":"b"}})", 0, "an object"},
      {"json list element not a text", kJson, R"({"Tags":["1",2]})", 0, "list element"},
      {"json text for a list", kJson, R"({"Tags":"1"})", 0, "\"Tags\""},
      {"json number for a flag", kJson, R"({"IsActive":1})", 0, "\"IsActive\""},
      {"json flag yes and a number", kJson, R"({"IsActive":"yes","Title":1})", 0, "1 more"},
      {"deeply nested json", kJson, deepJson, 0, "JSON"},
      {"json trailing text", kJson, R"({"Title":"x"} {})", 0, "JSON"},

      {"malformed xml", kXml, "<a><Title>x</a>", 0, "XML"},
      {"empty xml", kXml, "", 0, "XML"},
      // A document type declaration is refused like an unsupported type, not as a fault.
      {"xml entity declaration", kXml,
       "<!DOCTYPE a [<!ENTITY e \"expanded\">]><a><Title>&e;</Title></a>", 422,
       "Unprocessable Entity"},
      {"xml external entity", kXml,
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a><Title>&e;</Title></a>", 422,
       "Unprocessable Entity"},
      {"xml doctype alone", "text/xml", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", 422,
       "Unprocessable Entity"},
      {"xml nested element for a text", kXml, "<a><Title><b>x</b></Title></a>", 0, "\"Title\""},
      {"xml flag yes", kXml, "<a><Title>x</Title><IsActive>yes</IsActive></a>", 0, "\"IsActive\""},
      {"xml over the body limit", kXml, "<a>" + std::string(kMaxBodyBytes, ' ') + "</a>", 0,
       "limit"},
  };
  for (const Refused& c : cases) {
    Sample s = Start();
    auto bound = Bind(c.contentType, c.body, s);
    // Stops the test on an unexpected success, since the lines below ask for an error that would
    // not exist.
    ASSERT_FALSE(bound) << c.what;
    // A plain error reports status 0, and IsHttp must agree with that.
    EXPECT_EQ(bound.error().Status(), c.status) << c.what;
    EXPECT_EQ(bound.error().IsHttp(), c.status != 0) << c.what;
    // Looks for a piece of the message, so its wording may change as long as the key, type or
    // cause is still named.
    EXPECT_NE(bound.error().Message().find(c.mentions), std::string::npos)
        << c.what << ": " << bound.error().Message();
    // The all-or-nothing rule: after a refusal the record equals its starting state in each
    // member.
    EXPECT_EQ(s, Start()) << c.what;
  }
}

TEST(BindTest, DeeplyNestedXmlIsRead) {
  // The XML parser does not recurse, so depth is no danger; unknown elements are ignored.
  std::string body = "<a><Title>x</Title><deep>";
  // 100,000 opening tags of 3 bytes and as many closing tags of 4 make about 700 KB, which stays
  // under kMaxBodyBytes, so the body reaches the XML reader.
  for (int i = 0; i < 100000; ++i) body += "<b>";
  for (int i = 0; i < 100000; ++i) body += "</b>";
  body += "</deep></a>";
  Sample s;
  ASSERT_TRUE(Bind(kXml, body, s));
  EXPECT_EQ(s.Title, "x");
}

}  // namespace
}  // namespace form
