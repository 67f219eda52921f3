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
#include "internal/services/handler/admin/form.hpp"

namespace handler::admin {
namespace {

constexpr std::string_view kSection = "tag";
constexpr std::string_view kTagList = "/admin/tag";
constexpr std::string_view kURLKey = "TagForm.URL";
constexpr std::string_view kURLTaken = "Тег с данным URL уже существует";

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

// The outcome of a write the form was accepted for: saved, refused because
// another tag got the address between the check and the write, or failed.
enum class Saved { Yes, AddressTaken };

error::Result<Saved> SaveOutcome(error::Result<void> written) {
  if (written) return Saved::Yes;
  if (IsDuplicateKey(written.error())) return Saved::AddressTaken;
  return error::Fail(std::move(written.error()));
}

}  // namespace

http::Handler TagHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    if (!ctx.MayBlock()) return ctx.Defer();
    auto tags = sp->GetTagRepository()->GetAll(ctx);
    if (!tags) return error::Fail(std::move(tags.error()));
    auto data = view::MakeViewData({
        {"tags", mapper::ConvertTagDTOsToView(mapper::ConvertTagModelsToDTO(*tags))},
        {"section", kSection},
    });
    return ctx.Render("admin/tag", data, kAdminLayout);
  };
}

http::Handler AddTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    // The blank form reads nothing; only a post waits for the database.
    const bool posted = ctx.GetMethod() == http::Method::Post;
    if (posted && !ctx.MayBlock()) return ctx.Defer();

    models::TagForm form;
    auto checker = FormChecker::Make();
    if (!checker) return error::Fail(std::move(checker.error()));
    models::ValidateErrors errors;

    if (posted) {
      auto checked = checker->BindAndValidate(ctx, form);
      if (!checked) return error::Fail(std::move(checked.error()));
      errors = std::move(*checked);

      // A failed lookup counts as a free address; the write reports its own failure.
      const auto& repository = *sp->GetTagRepository();
      if (repository.GetByURL(ctx, form.URL)) errors[std::string(kURLKey)] = kURLTaken;

      if (errors.empty()) {
        auto saved = SaveOutcome(repository.Add(ctx, ConvertTagFormToModel(form, 0)));
        if (!saved) return error::Fail(std::move(saved.error()));
        if (*saved == Saved::Yes) {
          sp->GetCacheService()->FlushAll();
          return ctx.Redirect(kTagList);
        }
        errors[std::string(kURLKey)] = kURLTaken;
      }
    }
    return ctx.Render("admin/tag_edit", FormPage(form, errors, "Добавление тега"), kAdminLayout);
  };
}

http::Handler EditTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    if (!ctx.MayBlock()) return ctx.Defer();

    auto checker = FormChecker::Make();
    if (!checker) return error::Fail(std::move(checker.error()));
    models::ValidateErrors errors;

    auto id = RouteID(ctx);
    if (!id) return error::Fail(std::move(id.error()));
    const auto& repository = *sp->GetTagRepository();
    auto stored = repository.GetByID(ctx, *id);
    if (!stored) return error::Fail(std::move(stored.error()));

    // Keys the body lacks keep the stored values.
    models::TagForm form{.ID = *id, .Tag = stored->Tag, .URL = stored->URL};

    if (ctx.GetMethod() == http::Method::Post) {
      auto checked = checker->BindAndValidate(ctx, form);
      if (!checked) return error::Fail(std::move(checked.error()));
      errors = std::move(*checked);

      // Only the route's id counts, whatever the body held.
      auto owner = repository.GetByURL(ctx, form.URL);
      if (owner && owner->ID != *id) errors[std::string(kURLKey)] = kURLTaken;

      if (errors.empty()) {
        auto saved = SaveOutcome(repository.Update(ctx, ConvertTagFormToModel(form, *id)));
        if (!saved) return error::Fail(std::move(saved.error()));
        if (*saved == Saved::Yes) {
          sp->GetCacheService()->FlushAll();
          return ctx.Redirect(kTagList);
        }
        errors[std::string(kURLKey)] = kURLTaken;
      }
    }
    return ctx.Render("admin/tag_edit", FormPage(form, errors, "Редактирование тега"),
                      kAdminLayout);
  };
}

http::Handler DeleteTagHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    if (!ctx.MayBlock()) return ctx.Defer();

    auto id = RouteID(ctx);
    if (!id) return error::Fail(std::move(id.error()));
    const auto& repository = *sp->GetTagRepository();
    auto stored = repository.GetByID(ctx, *id);
    if (!stored) return error::Fail(std::move(stored.error()));
    auto used = repository.IsUsed(ctx, *id);
    if (!used) return error::Fail(std::move(used.error()));

    if (ctx.GetMethod() == http::Method::Post) {
      // The links of articles to the tag stay; the pages skip a tag that is gone.
      if (auto deleted = repository.Delete(ctx, *id); !deleted) {
        return error::Fail(std::move(deleted.error()));
      }
      sp->GetCacheService()->FlushAll();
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
