-- Demo content for the local run: Russian articles with code and pictures (under web/img),
-- six tags, and one inactive draft whose tag "Rust" no active article carries.
-- Load after db/schema.sql into an empty database: mariadb blog < db/demo.sql
SET NAMES utf8mb4 COLLATE utf8mb4_general_ci;

INSERT INTO tag (id, tag, url) VALUES
  (1, 'Go', 'go'),
  (2, 'PHP', 'php'),
  (3, 'Алгоритмы', 'algorithms'),
  (4, 'MySQL', 'mysql'),
  (5, 'Linux', 'linux'),
  (6, 'Rust', 'rust');

INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES (
  1, 'go-channels', '2021-03-05 09:04:05', 'Каналы в Go: буферы, закрытие и select', '/img/go-channels.svg',
  '<p>Каналы — главный инструмент общения горутин в Go. Идея проста: вместо того чтобы делить память и защищать её мьютексами, горутины передают друг другу значения. Но за простым синтаксисом <code>ch &lt;- v</code> скрывается несколько правил, нарушение которых приводит к взаимным блокировкам и утечкам памяти.</p>

<h2>Небуферизованный канал — точка встречи</h2>
<p>Канал, созданный как <code>make(chan int)</code>, не хранит значений. Отправка блокируется, пока другая горутина не будет готова принять значение, и наоборот. Это удобно, когда нужна синхронизация: отправитель точно знает, что получатель забрал данные.</p>
<pre><code class="language-go">func main() {
	done := make(chan struct{})

	go func() {
		fmt.Println("считаем что-то долгое")
		close(done) // сигнал: работа закончена
	}()

	&lt;-done // ждём, пока горутина не закроет канал
	fmt.Println("готово")
}</code></pre>
<p>Обратите внимание на тип <code>chan struct{}</code>: пустая структура не занимает памяти, и по такому каналу передаётся только сам факт события.</p>

<h2>Буфер сглаживает всплески</h2>
<p>Буферизованный канал <code>make(chan int, 4)</code> принимает до четырёх значений без получателя. Буфер не делает программу быстрее сам по себе: он лишь позволяет отправителю и получателю работать в разном темпе короткое время.</p>
<table>
<thead><tr><th>Операция</th><th>Без буфера</th><th>Буфер заполнен</th><th>Канал закрыт</th></tr></thead>
<tbody>
<tr><td>Отправка</td><td>ждёт получателя</td><td>ждёт места</td><td>panic</td></tr>
<tr><td>Приём</td><td>ждёт отправителя</td><td>сразу</td><td>нулевое значение, <code>ok == false</code></td></tr>
<tr><td><code>close</code></td><td>можно</td><td>можно</td><td>panic</td></tr>
</tbody>
</table>

<h2>Кто закрывает канал</h2>
<p>Правило короткое: <strong>закрывает тот, кто отправляет</strong>. Получатель не знает, будут ли ещё значения, а отправка в закрытый канал завершает программу паникой. Если отправителей несколько, закрытие выносят в отдельную горутину, которая ждёт их всех через <code>sync.WaitGroup</code>.</p>
<pre><code class="language-go">func merge(inputs ...&lt;-chan int) &lt;-chan int {
	out := make(chan int)
	var wg sync.WaitGroup
	wg.Add(len(inputs))
	for _, in := range inputs {
		go func(in &lt;-chan int) {
			defer wg.Done()
			for v := range in {
				out &lt;- v
			}
		}(in)
	}
	go func() {
		wg.Wait()
		close(out)
	}()
	return out
}</code></pre>

<h2>select и тайм-ауты</h2>
<p>Оператор <code>select</code> ждёт первую готовую операцию из нескольких. Вместе с <code>time.After</code> или контекстом он даёт тайм-ауты без отдельных потоков:</p>
<pre><code class="language-go">select {
case res := &lt;-results:
	return res, nil
case &lt;-ctx.Done():
	return Result{}, ctx.Err()
}</code></pre>

<h2>Утечка горутин</h2>
<figure>
<img src="/img/goroutine-leak.svg" alt="Горутина блокируется на отправке в канал, который никто не читает" width="960" height="300">
<figcaption>Получатель ушёл по тайм-ауту, а отправитель ждёт вечно.</figcaption>
</figure>
<p>Если функция из примера выше вернулась по тайм-ауту, горутина, которая пишет в <code>results</code>, навсегда останется заблокированной. Лекарство — буфер на одно значение или <code>select</code> с <code>ctx.Done()</code> на стороне отправителя.</p>
<blockquote>Каждая запущенная горутина должна иметь понятный способ завершиться. Если вы не можете сказать, когда она закончится, — это утечка.</blockquote>',
  'Как устроены каналы, когда нужен буфер, кто и зачем закрывает канал и как не оставить за собой зависшие горутины.', 'Go, Golang, каналы, горутины, select, конкурентность', 'Практическое руководство по каналам в Go: буферизация, закрытие, select и утечки горутин.', 1);

INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES (
  2, 'binary-search', '2021-01-18 14:30:00', 'Бинарный поиск без ошибок на единицу', '/img/binary-search.svg',
  '<p>Бинарный поиск знают все, но правильно с первого раза его пишет меньшинство. Классические ошибки — бесконечный цикл, пропущенный последний элемент и переполнение при вычислении середины. Всех трёх можно избежать, если держаться одного инварианта.</p>

<h2>Инвариант полуинтервала</h2>
<p>Будем искать первую позицию, где <code>a[i] &gt;= x</code>. Храним границы <code>lo</code> и <code>hi</code> так, что:</p>
<ul>
<li>все элементы левее <code>lo</code> меньше <code>x</code>;</li>
<li>все элементы начиная с <code>hi</code> не меньше <code>x</code>;</li>
<li>ответ лежит в полуинтервале <code>[lo, hi]</code>, а цикл идёт, пока <code>lo &lt; hi</code>.</li>
</ul>
<pre><code class="language-go">// lowerBound возвращает первую позицию i, где a[i] &gt;= x,
// или len(a), если такой нет. Срез a отсортирован.
func lowerBound(a []int, x int) int {
	lo, hi := 0, len(a)
	for lo &lt; hi {
		mid := lo + (hi-lo)/2 // не (lo+hi)/2: сумма может переполниться
		if a[mid] &lt; x {
			lo = mid + 1
		} else {
			hi = mid
		}
	}
	return lo
}</code></pre>
<p>Каждая ветка сохраняет инвариант и строго сужает интервал, поэтому цикл конечен. Когда <code>lo == hi</code>, это и есть ответ.</p>

<h2>Проверяем на краях</h2>
<ol>
<li>Пустой срез: цикл не выполняется, ответ 0.</li>
<li>Все элементы меньше <code>x</code>: ответ <code>len(a)</code>.</li>
<li>Повторяющиеся значения: возвращается самое левое вхождение.</li>
</ol>
<p>В стандартной библиотеке Go есть готовый <code>sort.Search</code>, устроенный ровно так же: он принимает длину и предикат и возвращает первую позицию, где предикат истинен.</p>',
  'Полуинтервалы, инвариант цикла и переполнение при вычислении середины: пишем бинарный поиск, который работает с первого раза.', 'бинарный поиск, алгоритмы, инвариант, Go', 'Как написать бинарный поиск без ошибок на единицу: полуинтервалы и инварианты.', 1);

INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES (
  3, 'php-fpm-tuning', '2020-11-02 10:15:00', 'Настройка PHP-FPM под нагрузкой', '/img/php-fpm.svg',
  '<p>PHP-FPM обрабатывает каждый запрос в отдельном процессе пула. Если процессов мало, запросы встают в очередь и nginx отвечает <code>502</code> или <code>504</code>. Если много — сервер уходит в своп. Правильное число считается, а не угадывается.</p>

<h2>Считаем max_children</h2>
<p>Посмотрите, сколько памяти занимает один рабочий процесс под реальной нагрузкой:</p>
<pre><code class="language-bash">ps --no-headers -o rss -C php-fpm8.2 | awk ''{ sum += $1; n++ } END { print sum / n / 1024 " MB" }''</code></pre>
<p>Допустим, процесс занимает 60&nbsp;МБ, а под PHP можно отдать 3&nbsp;ГБ. Тогда <code>pm.max_children = 3072 / 60 ≈ 50</code>. Число ядер здесь вторично: большую часть времени процессы ждут базу данных и внешние API.</p>

<h2>Режим пула</h2>
<pre><code class="language-ini">[www]
pm = dynamic
pm.max_children = 50
pm.start_servers = 10
pm.min_spare_servers = 5
pm.max_spare_servers = 15
pm.max_requests = 1000
request_slowlog_timeout = 3s
slowlog = /var/log/php-fpm/www-slow.log</code></pre>
<ul>
<li><strong>static</strong> — все процессы запущены всегда; предсказуемо, но память занята постоянно.</li>
<li><strong>dynamic</strong> — пул растёт и сжимается между <code>min_spare</code> и <code>max_spare</code>; хороший выбор по умолчанию.</li>
<li><strong>ondemand</strong> — процессы стартуют по запросу; экономно для редко посещаемых сайтов, но первый запрос медленнее.</li>
</ul>
<p>Параметр <code>pm.max_requests</code> перезапускает процесс после тысячи запросов и страхует от медленных утечек памяти в расширениях.</p>',
  'Сколько процессов держать в пуле, чем dynamic отличается от ondemand и почему max_children считают от памяти, а не от ядер.', 'PHP, PHP-FPM, nginx, производительность, Linux', 'Подбираем pm.max_children и режим пула PHP-FPM по памяти и профилю нагрузки.', 1);

INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES (
  4, 'mysql-explain', '2020-08-21 19:00:00', 'Индексы в MySQL: как читать EXPLAIN', '/img/mysql-explain.svg',
  '<p>Медленный запрос почти всегда начинается с вопроса «а использует ли он индекс?». Ответ даёт <code>EXPLAIN</code>. Разберём его на таблице заказов.</p>
<pre><code class="language-sql">CREATE TABLE orders (
  id BIGINT PRIMARY KEY AUTO_INCREMENT,
  user_id BIGINT NOT NULL,
  status VARCHAR(16) NOT NULL,
  created_at DATETIME NOT NULL,
  KEY idx_user_created (user_id, created_at)
);

EXPLAIN SELECT id, status
FROM orders
WHERE user_id = 42 AND created_at &gt;= ''2020-08-01''
ORDER BY created_at DESC
LIMIT 20;</code></pre>

<h2>Главные столбцы</h2>
<table>
<thead><tr><th>Столбец</th><th>Что смотреть</th></tr></thead>
<tbody>
<tr><td><code>type</code></td><td><code>const</code> и <code>ref</code> — хорошо, <code>range</code> — терпимо, <code>ALL</code> — полный просмотр таблицы</td></tr>
<tr><td><code>key</code></td><td>какой индекс выбран на самом деле</td></tr>
<tr><td><code>rows</code></td><td>оценка числа прочитанных строк</td></tr>
<tr><td><code>Extra</code></td><td><code>Using filesort</code> и <code>Using temporary</code> — повод задуматься</td></tr>
</tbody>
</table>

<h2>Правило левого префикса</h2>
<p>Составной индекс <code>(user_id, created_at)</code> работает как телефонный справочник: сначала по фамилии, потом по имени. Запрос с условием только на <code>created_at</code> его использовать не сможет, а запрос по <code>user_id</code> — сможет, и заодно получит строки уже отсортированными по дате, без <code>filesort</code>.</p>
<blockquote>Порядок столбцов в индексе: сначала те, что сравниваются на равенство, затем тот, по которому идёт диапазон или сортировка.</blockquote>',
  'Разбираем столбцы type, key и rows, составные индексы и правило левого префикса на живом примере.', 'MySQL, MariaDB, индексы, EXPLAIN, оптимизация запросов', 'Как читать вывод EXPLAIN в MySQL и строить составные индексы.', 1);

INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES (
  5, 'go-context', '2020-05-12 08:45:00', 'Контекст в Go: отмена и тайм-ауты', NULL,
  '<p>Пакет <code>context</code> решает одну задачу: сообщить всем участникам операции, что результат больше не нужен. Клиент закрыл соединение, истёк тайм-аут, пользователь нажал «отмена» — и запросы к базе, вызовы API и фоновые горутины должны остановиться.</p>
<pre><code class="language-go">func (s *Service) Report(ctx context.Context, id int64) (*Report, error) {
	ctx, cancel := context.WithTimeout(ctx, 2*time.Second)
	defer cancel() // освобождаем таймер даже при успехе

	rows, err := s.db.QueryContext(ctx, "SELECT ... WHERE owner_id = ?", id)
	if err != nil {
		return nil, fmt.Errorf("report %d: %w", id, err)
	}
	defer rows.Close()
	// ...
}</code></pre>
<h2>Три правила</h2>
<ol>
<li>Контекст — первый параметр функции и называется <code>ctx</code>.</li>
<li>Каждый <code>WithCancel</code> и <code>WithTimeout</code> сопровождается <code>defer cancel()</code>.</li>
<li>В <code>context.WithValue</code> кладут только данные уровня запроса: идентификатор трассировки, пользователя. Параметры функций передают аргументами.</li>
</ol>',
  'Зачем первым аргументом передавать ctx, чем WithCancel отличается от WithTimeout и почему контекст не место для параметров.', 'Go, context, отмена, тайм-ауты', NULL, 1);

INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES (
  6, 'merge-sort', '2019-12-31 23:59:59', 'Сортировка слиянием: от рекурсии к итерациям', '/img/merge-sort.svg',
  '<p>Сортировка слиянием делит массив пополам, сортирует половины и сливает их в один упорядоченный массив. Она устойчива — равные элементы сохраняют исходный порядок — и всегда тратит <code>O(n log n)</code> сравнений, в отличие от быстрой сортировки с её худшим случаем.</p>
<h2>Слияние</h2>
<pre><code class="language-php">function merge(array $left, array $right): array
{
    $result = [];
    $i = $j = 0;
    while ($i &lt; count($left) &amp;&amp; $j &lt; count($right)) {
        // "&lt;=" сохраняет устойчивость: при равенстве берём левый
        $result[] = $left[$i] &lt;= $right[$j] ? $left[$i++] : $right[$j++];
    }
    return array_merge($result, array_slice($left, $i), array_slice($right, $j));
}

function mergeSort(array $items): array
{
    if (count($items) &lt;= 1) {
        return $items;
    }
    $middle = intdiv(count($items), 2);
    return merge(
        mergeSort(array_slice($items, 0, $middle)),
        mergeSort(array_slice($items, $middle))
    );
}</code></pre>
<h2>Снизу вверх</h2>
<p>Рекурсию можно убрать: сначала сливаем соседние отрезки длины 1, затем 2, 4 и так далее. Глубина стека перестаёт зависеть от размера массива, а код легко переносится на внешнюю сортировку файлов, которые не помещаются в память.</p>
<p>Плата за устойчивость и гарантированную сложность — дополнительная память <code>O(n)</code> под результат слияния.</p>',
  'Устойчивая сортировка за O(n log n) в любом случае: рекурсивная версия, версия снизу вверх и цена дополнительной памяти.', 'сортировка слиянием, merge sort, алгоритмы, PHP', 'Сортировка слиянием на PHP: рекурсивная и итеративная версии, устойчивость и память.', 1);

INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES (
  7, 'php-generators', '2019-09-09 12:00:00', 'Генераторы в PHP вместо больших массивов', NULL,
  '<p>Функция с <code>yield</code> возвращает не массив, а генератор: значения вычисляются по одному, когда их просит цикл. Для больших файлов это разница между «упали по memory_limit» и ровными нескольким мегабайтами.</p>
<pre><code class="language-php">function readCsv(string $path): Generator
{
    $file = new SplFileObject($path);
    $file-&gt;setFlags(SplFileObject::READ_CSV | SplFileObject::SKIP_EMPTY);
    foreach ($file as $row) {
        yield $row;
    }
}

$total = 0;
foreach (readCsv("orders.csv") as [$id, $sum]) {
    $total += (float) $sum;
}
echo number_format($total, 2, ",", " "), PHP_EOL;</code></pre>
<p>Генераторы можно соединять в конвейеры: чтение, фильтрация и преобразование остаются отдельными функциями, а память по-прежнему расходуется только на одну строку.</p>',
  'yield позволяет обработать файл на гигабайт, не загружая его в память целиком. Показываем на разборе CSV.', 'PHP, генераторы, yield, память', 'Генераторы PHP: обработка больших файлов с постоянным расходом памяти.', 1);

INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES (
  8, 'rust-first-steps', '2021-04-01 10:00:00', 'Первые шаги в Rust: владение и заимствование', NULL,
  '<p>Черновик. Rust проверяет время жизни ссылок при компиляции: у каждого значения один владелец, а заимствования либо разделяемые, либо единственные изменяемые.</p>
<pre><code class="language-rust">fn longest&lt;''a&gt;(x: &amp;''a str, y: &amp;''a str) -&gt; &amp;''a str {
    if x.len() &gt; y.len() { x } else { y }
}</code></pre>',
  'Черновик: как правила владения заменяют сборщик мусора.', 'Rust, владение, заимствование', 'Черновик статьи о владении в Rust.', 0);

INSERT INTO article_tag (article_id, tag_id) VALUES
  (1, 1),
  (2, 3),
  (2, 1),
  (3, 2),
  (3, 5),
  (4, 4),
  (5, 1),
  (6, 3),
  (6, 2),
  (7, 2),
  (8, 6),
  (8, 3);
