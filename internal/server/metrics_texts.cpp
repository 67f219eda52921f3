// The Russian texts of the metrics page.
#include "internal/server/metrics_texts.hpp"

namespace server {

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

}  // namespace server
