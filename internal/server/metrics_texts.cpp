// The Russian texts of the metrics page.
#include "internal/server/metrics_texts.hpp"

#include <string>

namespace server {

// Supplies the Russian wording and the versioned script and style addresses from which
// registerAdmin builds the metrics page. The texts sit in a function-local static, built once on
// the first call even when threads race for it, and are handed out by reference, so callers share
// one unchanging object.
const http::metrics::PageTexts& MetricsPageTexts() {
  static const http::metrics::PageTexts texts{
      .language = "ru",
      .locale = "ru-RU",
      .title = "Метрики сервера",
      .loading = "Загрузка…",
      .cpu = "Процессор",
      .memory = "Память",
      .responseTime = "Время ответа",
      .connections = "Открытые соединения",
      .byteUnits = {"Б", "КБ", "МБ", "ГБ", "ТБ"},
      .milliseconds = "мс",
      .pointsBefore = "последние ",
      .pointsAfter = " замеров",
      .process = "процесс",
      .host = "система",
      .hostUsed = "система, занято",
      .hostTotal = "система, всего",
      .metricsRequest = "запрос метрик",
      .updatedAt = "Обновлено в ",
      .loadAverage = " · средняя загрузка за минуту: ",
      .failed = "Не удалось получить данные: ",
  };
  return texts;
}

http::metrics::PageAssets MetricsPageAssets(std::string_view version) {
  // The version is joined on as it stands, without URL escaping; "7" gives "/js/metrics.js?v=7".
  const std::string query = "?v=" + std::string(version);
  return {.script = "/js/metrics.js" + query, .style = "/css/metrics.css" + query};
}

}  // namespace server
