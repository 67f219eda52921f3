// Uploading one picture to the library from the admin pages: window.blogMedia.upload(file)
// gives a promise of the stored picture ({url, width, height, variants}) or of an Error whose
// message is the server's Russian reason.
(function () {
  "use strict";

  var limit = 20 * 1024 * 1024;

  function reason(status) {
    if (status === 413) return "Файл больше 20 МБ";
    if (status === 503) return "Сервер занят: повторите загрузку через минуту";
    return "Картинку не удалось загрузить (код " + status + ")";
  }

  function upload(file) {
    if (file.size > limit) return Promise.reject(new Error(reason(413)));
    var body = new FormData();
    body.append("file", file, file.name || "picture");
    return fetch("/admin/media", {
      method: "POST",
      body: body,
      credentials: "same-origin",
      headers: { Accept: "application/json" }
    }).then(function (response) {
      return response.json().catch(function () { return null; }).then(function (data) {
        if (!response.ok) throw new Error(data && data.error ? data.error : reason(response.status));
        if (!data || !data.length) throw new Error(reason(response.status));
        return data[0];
      });
    }, function () {
      throw new Error("Нет связи с сервером: картинка не загружена");
    });
  }

  // The picture files among `list` (a FileList or DataTransferItemList's files).
  function pictures(list) {
    return Array.prototype.filter.call(list || [], function (file) {
      return /^image\//.test(file.type) || file.type === "";
    });
  }

  window.blogMedia = { upload: upload, pictures: pictures };
})();
