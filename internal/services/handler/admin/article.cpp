// The article administration pages: the list, the add and edit form, the delete confirmation.
#include "internal/services/handler/admin/article.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/helpers/datetime.hpp"
#include "internal/helpers/links.hpp"
#include "internal/mapper/article.hpp"
#include "internal/mapper/tag.hpp"
#include "internal/mapper/view.hpp"
#include "internal/models/article.hpp"
#include "internal/models/article_form.hpp"
#include "internal/models/tag.hpp"
#include "internal/models/validate_errors.hpp"
#include "internal/services/handler/admin/article_record.hpp"
#include "internal/services/handler/admin/changes.hpp"
#include "internal/services/handler/admin/form.hpp"
#include "internal/services/handler/admin/form_page.hpp"
#include "internal/services/handler/admin/saved_notice.hpp"
#include "lib/sql/transaction.hpp"

namespace handler::admin {
namespace {

using TagIDs = std::vector<std::int64_t>;

constexpr std::string_view kSection = "article";
constexpr std::string_view kArticleList = "/admin";
constexpr std::string_view kURLKey = "ArticleForm.URL";
constexpr std::string_view kURLTaken = "Статья с данным URL уже существует";
constexpr std::string_view kDateKey = "ArticleForm.PublishTime";
constexpr std::string_view kDateUnreadable =
    "Дата публикации должна быть датой в формате ГГГГ-ММ-ДД";
constexpr std::string_view kSaved = "Статья сохранена";
constexpr std::int64_t kListPage = 50;
// Pages beyond this are taken as the first: no list is that long, and the offset stays small.
constexpr std::int64_t kLastPage = 1'000'000;
constexpr std::string_view kFormatKey = "ArticleForm.Format";
constexpr std::string_view kFormatUnknown = "Формат должен быть html или markdown";

// Every article with its state, which the list shows beside the date.
error::Result<view::Value> ArticleList(const std::vector<models::Article>& articles) {
  auto dtos = mapper::ConvertArticleModelsToDTO(articles);
  if (!dtos) return error::Fail(std::move(dtos.error()));
  view::List list;
  list.reserve(dtos->size());
  for (std::size_t i = 0; i < dtos->size(); ++i) {
    view::Map article = *mapper::ConvertArticleDTOToView((*dtos)[i]).AsMap();
    article.emplace("IsActive", articles[i].IsActive);
    list.emplace_back(std::move(article));
  }
  return list;
}

// The notice of a saved article, with its public page when readers can see it.
view::Value SavedNotice(const std::string& url, bool active) {
  view::Map notice{{"Text", kSaved}};
  if (active) notice.emplace("Link", helpers::PageLink("", "/article/", url));
  return notice;
}

view::ViewData FormPage(const models::ArticleForm& form, const models::ValidateErrors& errors,
                        const std::vector<models::Tag>& tags, std::string_view title,
                        bool showApply, bool saved) {
  view::Map data{
      {"form", mapper::ConvertArticleFormToView(form)},
      {"errors", mapper::ConvertValidateErrorsToView(errors)},
      {"tags", mapper::ConvertTagDTOsToView(mapper::ConvertTagModelsToDTO(tags))},
      {"section", kSection},
      {"title", title},
      {"show_apply", showApply},
      {"editor", true},
  };
  if (saved) data.emplace("saved", SavedNotice(form.URL, form.IsActive));
  return view::MakeViewData(std::move(data));
}

// The page number of "?page=N"; 1 for anything else.
std::int64_t ListPage(const http::RequestContext& ctx) {
  auto page = ParseID(ctx.FormValue("page", "1"));
  return page && *page >= 1 && *page <= kLastPage ? *page : 1;
}

// The reader pages print every stored date, so only a real calendar day
// (YYYY-MM-DD, or a full stored date-time) within the range the database keeps
// may be written; the date input of the form always sends YYYY-MM-DD.
bool IsStorableDate(const std::string& text) {
  auto parsed = helpers::ParseDateTime(text.size() == 10 ? text + " 00:00:00" : text);
  return parsed && parsed->Year >= 1000;
}

// The checks of a bound form that need no rule: the date, the format, and the
// address, which must be servable and not belong to another article (`own`: the
// edited one; none when adding).
void CheckArticle(const http::RequestContext& ctx, const interfaces::IArticleRepository& articles,
                  const models::ArticleForm& form, const RecordID& own,
                  models::ValidateErrors& errors) {
  if (!errors.contains(std::string(kDateKey)) && !IsStorableDate(form.PublishTime)) {
    errors[std::string(kDateKey)] = kDateUnreadable;
  }
  if (!KnownFormat(form.Format)) errors[std::string(kFormatKey)] = kFormatUnknown;
  CheckAddress(form.URL, kURLKey, errors);
  // A failed lookup counts as a free address; the write reports its own failure.
  auto owner = articles.GetByURL(ctx, form.URL);
  if (owner && own != owner->ID) errors[std::string(kURLKey)] = kURLTaken;
}

// The posted tag values as ids, in posted order, each also marked as chosen.
// The first value that is not a decimal 64-bit integer fails the request.
error::Result<TagIDs> ReadChosenTags(models::ArticleForm& form) {
  TagIDs ids;
  ids.reserve(form.Tags.size());
  for (const auto& text : form.Tags) {
    auto id = ParseID(text);
    if (!id) return error::Fail("tag: " + id.error().Message());
    ids.push_back(*id);
    form.ActiveTags[*id] = true;
  }
  return ids;
}

// Each id once, at its first position: a link is stored once however often
// its checkbox value was posted.
TagIDs FirstOccurrences(const TagIDs& ids) {
  TagIDs unique;
  std::set<std::int64_t> seen;
  for (auto id : ids) {
    if (seen.insert(id).second) unique.push_back(id);
  }
  return unique;
}

// Links the chosen tags that were not linked and unlinks those no longer
// chosen; additions first, and an empty list makes no call.
error::Result<void> ChangeLinks(const context::Context& ctx,
                                const interfaces::IArticleTagRepository& links, std::int64_t id,
                                const std::vector<models::Tag>& linked,
                                const models::ArticleForm& form, const TagIDs& chosen) {
  std::set<std::int64_t> old;
  for (const auto& tag : linked) old.insert(tag.ID);
  TagIDs toDelete;
  for (const auto& tag : linked) {
    if (!form.ActiveTags.contains(tag.ID)) toDelete.push_back(tag.ID);
  }
  TagIDs toAdd;
  for (auto tagID : FirstOccurrences(chosen)) {
    if (!old.contains(tagID)) toAdd.push_back(tagID);
  }
  if (!toAdd.empty()) {
    if (auto added = links.Add(ctx, id, toAdd); !added) return added;
  }
  if (!toDelete.empty()) return links.Delete(ctx, id, toDelete);
  return {};
}

// The article form's part of the add and edit flow (see form_page.hpp).
struct ArticleFormPage {
  static constexpr Change::Record kRecord = Change::Record::Article;
  using Form = models::ArticleForm;
  struct Loaded {
    std::vector<models::Tag> tags;          // every tag, for the choice on the form
    std::vector<models::Tag> linked;        // the tags of the edited article before the change
    TagIDs chosen;                          // the posted tags, once the form is checked
    std::optional<std::string> storedTime;  // the edited article's publication time
  };
  static constexpr FormTexts kTexts{
      .page = "admin/article_edit",
      .list = kArticleList,
      .urlKey = kURLKey,
      .urlTaken = kURLTaken,
      .addTitle = "Добавление статьи",
      .editTitle = "Редактирование статьи",
  };

  std::shared_ptr<interfaces::IServiceProvider> services;

  error::Result<Loaded> Load(const http::RequestContext& ctx, const RecordID& id, bool posted,
                             Form& form) const {
    Loaded loaded;
    if (id) {
      auto stored = services->GetArticleRepository()->GetByID(ctx, *id);
      if (!stored) return error::Fail(std::move(stored.error()));
      auto linked = services->GetTagRepository()->GetByArticleID(ctx, *id);
      if (!linked) return error::Fail(std::move(linked.error()));
      loaded.linked = std::move(*linked);
      loaded.storedTime = stored->PublishTime;
      if (posted) {
        // Only the route's id counts, whatever the body holds.
        form.ID = *id;
      } else {
        // GET, and any other method, shows the article as stored; only POST writes.
        auto storedForm = mapper::ConvertArticleModelToForm(*stored, loaded.linked);
        if (!storedForm) return error::Fail(std::move(storedForm.error()));
        form = std::move(*storedForm);
      }
    } else if (!posted) {
      // A new article starts in Markdown; a post that names no format is HTML.
      form.Format = kMarkdown;
    }
    auto tags = services->GetTagRepository()->GetAll(ctx);
    if (!tags) return error::Fail(std::move(tags.error()));
    loaded.tags = std::move(*tags);
    return loaded;
  }

  error::Result<void> Check(const http::RequestContext& ctx, const RecordID& id, Form& form,
                            Loaded& loaded, models::ValidateErrors& errors) const {
    CheckArticle(ctx, *services->GetArticleRepository(), form, id, errors);
    auto chosen = ReadChosenTags(form);
    if (!chosen) return error::Fail(std::move(chosen.error()));
    loaded.chosen = std::move(*chosen);
    return {};
  }

  // The article and its links are stored together or not at all.
  error::Result<Saved> Save(const http::RequestContext& ctx, const RecordID& id, Form& form,
                            const Loaded& loaded) const {
    const auto& articles = *services->GetArticleRepository();
    const auto& links = *services->GetArticleTagRepository();
    sql::Transaction transaction(ctx);
    auto article = ArticleToStore(form);
    article.PublishTime = PublishTime(form.PublishTime, loaded.storedTime, LocalNow());
    error::Result<void> linked;
    if (!id) {
      auto added = articles.Add(transaction, std::move(article));
      auto saved = SaveOutcome(added);
      if (!saved || *saved != Saved::Yes) return saved;
      form.ID = *added;
      if (!loaded.chosen.empty())
        linked = links.Add(transaction, *added, FirstOccurrences(loaded.chosen));
    } else {
      article.ID = *id;
      auto saved = SaveOutcome(articles.Update(transaction, std::move(article)));
      if (!saved || *saved != Saved::Yes) return saved;
      linked = ChangeLinks(transaction, links, *id, loaded.linked, form, loaded.chosen);
    }
    if (!linked) return error::Fail(std::move(linked.error()));
    if (auto committed = transaction.Commit(); !committed)
      return error::Fail(std::move(committed.error()));
    return Saved::Yes;
  }

  // An edit saved with any "action" but "save" stays on the saved form.
  bool StaysAfterSave(const http::RequestContext& ctx, const RecordID& id) const {
    return id && ctx.FormValue("action", "save") != "save";
  }

  view::ViewData View(const RecordID& id, const Form& form, const models::ValidateErrors& errors,
                      const Loaded& loaded, bool saved) const {
    return FormPage(form, errors, loaded.tags, FormTitle(kTexts, id), id.has_value(), saved);
  }
};

}  // namespace

http::Handler ArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    const auto& repository = *sp->GetArticleRepository();
    const std::string query = ctx.FormValue("q", "");
    const std::int64_t page = ListPage(ctx);
    // One more than a page tells whether another page follows.
    auto articles = repository.GetPage(ctx, query, kListPage + 1, (page - 1) * kListPage);
    if (!articles) return error::Fail(std::move(articles.error()));
    const bool more = static_cast<std::int64_t>(articles->size()) > kListPage;
    if (more) articles->pop_back();
    auto list = ArticleList(*articles);
    if (!list) return error::Fail(std::move(list.error()));
    view::Map data{
        {"articles", std::move(*list)},
        {"section", kSection},
        {"query", query},
        {"page", page},
        {"previousPage", page > 1 ? page - 1 : 0},
        {"nextPage", more ? page + 1 : 0},
    };
    if (auto saved = TakeSaved(ctx); saved && saved->record == Change::Record::Article) {
      auto article = repository.GetByID(ctx, saved->id);
      // Deleted meanwhile: the notice still tells that the save worked.
      if (article) {
        data.emplace("saved", SavedNotice(article->URL, article->IsActive));
      } else if (article.error().IsNoRows()) {
        data.emplace("saved", SavedNotice({}, false));
      } else {
        return error::Fail(std::move(article.error()));
      }
    }
    return ctx.Render("admin/article", view::MakeViewData(std::move(data)), kAdminLayout);
  };
}

http::Handler AddArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return FormPageHandler(ArticleFormPage{std::move(sp)}, FormMode::Add);
}

http::Handler EditArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return FormPageHandler(ArticleFormPage{std::move(sp)}, FormMode::Edit);
}

http::Handler DeleteArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    auto id = RouteID(ctx);
    if (!id) return error::Fail(std::move(id.error()));
    const auto& articles = *sp->GetArticleRepository();
    auto stored = articles.GetByID(ctx, *id);
    if (!stored) return error::Fail(error::NotFoundIfNoRows(std::move(stored.error())));

    if (ctx.GetMethod() == http::Method::Post) {
      // The links go first, then the article, in one transaction.
      sql::Transaction transaction(ctx);
      if (auto unlinked = sp->GetArticleTagRepository()->DeleteByArticleID(transaction, *id);
          !unlinked) {
        return unlinked;
      }
      if (auto deleted = articles.Delete(transaction, *id); !deleted) return deleted;
      if (auto committed = transaction.Commit(); !committed) return committed;
      Changed(ctx, *sp,
              {.record = Change::Record::Article, .action = Change::Action::Deleted, .id = *id});
      return ctx.Redirect(kArticleList);
    }
    auto data = view::MakeViewData({{"article", stored->Title}, {"section", kSection}});
    return ctx.Render("admin/article_delete", data, kAdminLayout);
  };
}

}  // namespace handler::admin
