// The tag administration pages: the list, the add and edit form, the delete confirmation.
#include "internal/services/handler/admin/tag.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "internal/mapper/tag.hpp"
#include "internal/mapper/view.hpp"
#include "internal/models/tag.hpp"
#include "internal/models/tag_form.hpp"
#include "internal/models/validate_errors.hpp"
#include "internal/services/handler/admin/changes.hpp"
#include "internal/services/handler/admin/form.hpp"
#include "internal/services/handler/admin/form_page.hpp"
#include "internal/services/handler/admin/saved_notice.hpp"

namespace handler::admin {
namespace {

// Serves the tag pages: the list, the add and edit form, and the delete confirmation. TagFormPage
// supplies the tag's own steps to ServeFormPage, which calls Load, then on a POST Check and, if no
// errors remain, Save. A saved form redirects to the list, where TagHandler takes the cookie left
// by RememberSaved and shows the notice once. Deletion stands apart from that flow and calls
// Changed itself.
constexpr std::string_view kSection = "tag";
constexpr std::string_view kTagList = "/admin/tag";
constexpr std::string_view kURLKey = "TagForm.URL";
constexpr std::string_view kURLTaken = "Тег с данным URL уже существует";

constexpr std::string_view kSaved = "Тег сохранён";

// Takes the form as it stands, so after a refused post the author sees the posted values again
// beside their messages.
view::ViewData FormPage(const models::TagForm& form, const models::ValidateErrors& errors,
                        std::string_view title) {
  return view::MakeViewData({
      {"form", mapper::ConvertTagFormToView(form)},
      {"errors", mapper::ConvertValidateErrorsToView(errors)},
      {"section", kSection},
      {"title", title},
  });
}

models::Tag ConvertTagFormToModel(const models::TagForm& form, std::int64_t id) {
  return {.ID = id, .Tag = form.Tag, .URL = form.URL};
}

// The tag form's part of the add and edit flow (see form_page.hpp).
struct TagFormPage {
  // ServeFormPage puts this into both the change it announces and the notice cookie, which
  // TagHandler compares with Tag.
  static constexpr Change::Record kRecord = Change::Record::Tag;
  using Form = models::TagForm;
  struct Loaded {};  // the form itself holds the stored tag
  static constexpr FormTexts kTexts{
      .page = "admin/tag_edit",
      .list = kTagList,
      .urlKey = kURLKey,
      .urlTaken = kURLTaken,
      .addTitle = "Добавление тега",
      .editTitle = "Редактирование тега",
  };

  std::shared_ptr<interfaces::IServiceProvider> services;

  // The blank form reads nothing; an edit starts from the stored values, which
  // keys the body lacks keep.
  error::Result<Loaded> Load(const http::RequestContext& ctx, const RecordID& id, bool,
                             Form& form) const {
    if (!id) return Loaded{};
    // The failure is returned unchanged because ServeFormPage turns a missing row into a 404.
    auto stored = services->GetTagRepository()->GetByID(ctx, *id);
    if (!stored) return error::Fail(std::move(stored.error()));
    form = {.ID = *id, .Tag = stored->Tag, .URL = stored->URL};
    return Loaded{};
  }

  // The address must be servable and not belong to another tag; a failed lookup
  // counts as a free address, and the write reports its own failure.
  error::Result<void> Check(const http::RequestContext& ctx, const RecordID& id, Form& form,
                            Loaded&, models::ValidateErrors& errors) const {
    // Runs before the ownership test: CheckAddress keeps a message already under the key, while a
    // taken address below overwrites it.
    CheckAddress(form.URL, kURLKey, errors);
    auto owner = services->GetTagRepository()->GetByURL(ctx, form.URL);
    // An empty id differs from every owner, so when adding any match is a conflict. When editing
    // tag 3, owner 3 passes and owner 5 is refused.
    if (owner && id != owner->ID) errors[std::string(kURLKey)] = kURLTaken;
    return {};
  }

  // SaveOutcome turns a duplicate key into AddressTaken, which covers an address taken after Check
  // looked; the form is then shown again with the message.
  error::Result<Saved> Save(const http::RequestContext& ctx, const RecordID& id, Form& form,
                            const Loaded&) const {
    const auto& tags = *services->GetTagRepository();
    if (!id) return SaveOutcome(tags.Add(ctx, ConvertTagFormToModel(form, 0)));
    // The id comes from the route, not from form.ID, so an id in the body cannot steer the update
    // to another tag.
    return SaveOutcome(tags.Update(ctx, ConvertTagFormToModel(form, *id)));
  }

  // False for both modes, so View is never asked to show a form just saved and ignores its last
  // argument.
  bool StaysAfterSave(const http::RequestContext&, const RecordID&) const { return false; }

  view::ViewData View(const RecordID& id, const Form& form, const models::ValidateErrors& errors,
                      const Loaded&, bool) const {
    return FormPage(form, errors, FormTitle(kTexts, id));
  }
};

}  // namespace

http::Handler TagHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    auto tags = sp->GetTagRepository()->GetAll(ctx);
    if (!tags) return error::Fail(std::move(tags.error()));
    view::Map data{
        {"tags", mapper::ConvertTagDTOsToView(mapper::ConvertTagModelsToDTO(*tags))},
        {"section", kSection},
    };
    // Called after the list has been read, so a failed read leaves the cookie for the next try.
    // TakeSaved clears the cookie whatever it names, so an article's notice opened here is dropped
    // unshown.
    if (auto saved = TakeSaved(ctx); saved && saved->record == Change::Record::Tag) {
      data.emplace("saved", view::Map{{"Text", kSaved}});
    }
    return ctx.Render("admin/tag", view::MakeViewData(std::move(data)), kAdminLayout);
  };
}

http::Handler AddTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  // One page object lives in the handler and serves every request, so TagFormPage must hold
  // nothing that belongs to a single request.
  return FormPageHandler(TagFormPage{std::move(sp)}, FormMode::Add);
}

http::Handler EditTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return FormPageHandler(TagFormPage{std::move(sp)}, FormMode::Edit);
}

http::Handler DeleteTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    auto id = RouteID(ctx);
    if (!id) return error::Fail(std::move(id.error()));
    const auto& tags = *sp->GetTagRepository();
    auto stored = tags.GetByID(ctx, *id);
    if (!stored) return error::Fail(error::NotFoundIfNoRows(std::move(stored.error())));
    // Asked on a POST too, where a failed lookup stops the deletion; the answer itself only
    // informs the confirmation page and does not block deleting a used tag.
    auto used = tags.IsUsed(ctx, *id);
    if (!used) return error::Fail(std::move(used.error()));

    if (ctx.GetMethod() == http::Method::Post) {
      // The links of articles to the tag stay; the pages skip a tag that is gone.
      if (auto deleted = tags.Delete(ctx, *id); !deleted) return deleted;
      // Runs only after the delete has succeeded, and before the redirect, so the list the browser
      // asks for next comes after the page cache was emptied.
      Changed(ctx, *sp,
              {.record = Change::Record::Tag, .action = Change::Action::Deleted, .id = *id});
      return ctx.Redirect(kTagList);
    }
    auto data = view::MakeViewData({
        {"tag", stored->Tag},
        {"used", *used},
        {"section", kSection},
    });
    return ctx.Render("admin/tag_delete", data, kAdminLayout);
  };
}

}  // namespace handler::admin
