// Plays Zinnow! in Debian's chromium, driven by playwright-core, against a running bbshost:
// opens the page, signs in, plays a round to a solve, and checks the terminal's screen (the
// xterm.js buffer) for the board, the category and the scores. Exits 0 when all held.
//
// Usage: node browser_test.mjs URL PUZZLE_LIST USER PASSWORD [SCREENSHOT]
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";

const [url, puzzleList, user, password, screenshot] = process.argv.slice(2);
const CONSONANTS = "BCDFGHJKLMNPQRSTVWXYZ";

function fail(why) {
  throw new Error(why);
}

// The puzzle list: category -> phrases.
function readPuzzles(file) {
  const byCategory = new Map();
  for (const line of readFileSync(file, "utf8").split("\n")) {
    if (line.startsWith("#") || !line.trim()) continue;
    const [, phrase, category] = line.split("\t");
    if (!byCategory.has(category)) byCategory.set(category, []);
    byCategory.get(category).push(phrase);
  }
  return byCategory;
}

// The last board on the screen: its words, each a list of tiles (a letter, or "" when hidden).
function lastBoard(screen) {
  const lines = screen.split("\n");
  let at = -1;
  for (let i = lines.length - 1; i >= 0 && at < 0; --i) if (lines[i].includes("Category:")) at = i;
  if (at < 0) return null;
  const category = lines[at].split("Category:")[1].trim();
  let top = at;
  while (top > 0 && !/Round \d+/.test(lines[top])) --top;
  const words = [];
  for (let i = top; i < at; ++i) {
    if (!lines[i].includes("│")) continue;
    for (const word of lines[i].match(/(?:│..│)+/g) || []) {
      const tiles = [];
      for (let t = 0; t < word.length; t += 4) tiles.push(word.substr(t + 1, 2).trim());
      words.push(tiles);
    }
  }
  return { category, words };
}

function fits(phrase, board) {
  const words = phrase.split(" ");
  if (words.length !== board.words.length) return false;
  return words.every((word, w) => word.length === board.words[w].length &&
    [...word].every((c, i) => board.words[w][i] === "" || board.words[w][i] === c));
}

const puzzles = readPuzzles(puzzleList);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium",
                                        args: ["--no-sandbox", "--disable-gpu"] });
let status = 0;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  const loading = Date.now();
  await page.goto(url);
  if (!(await page.title()).includes("Zinnow!")) fail("the page has no title");
  const ways = await page.textContent("#ways");
  if (!/telnet 127\.0\.0\.1 \d+/.test(ways) || !/ssh -p \d+ 127\.0\.0\.1/.test(ways))
    fail("the page does not name the telnet and SSH addresses: " + ways);

  const screen = () => page.evaluate(() => {
    const buffer = window.zinnowTerminal.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; ++i) lines.push(buffer.getLine(i).translateToString(true));
    return lines.join("\n").replace(/\s+$/, "");
  });
  let mark = 0; // what has been looked at
  const waitFor = async (what, ms = 15000) => {
    const until = Date.now() + ms;
    for (;;) {
      const text = await screen();
      const tail = text.slice(mark);
      const found = typeof what === "string" ? tail.includes(what) : what.test(tail);
      if (found) return tail;
      if (Date.now() > until) fail("waited for " + what + "; the screen shows:\n" + text);
      await page.waitForTimeout(10);
    }
  };
  const type = async (line) => {
    mark = (await screen()).length;
    await page.keyboard.type(line);
    await page.keyboard.press("Enter");
  };

  await waitFor("User ID");
  console.log("page load to the sign-in prompt: " + (Date.now() - loading) + " ms");
  const size = await page.evaluate(() => [window.zinnowTerminal.cols, window.zinnowTerminal.rows]);
  if (size[0] < 80 || size[1] < 24) fail("the terminal is smaller than 80×24: " + size);
  // BS takes back a typed character, as on a terminal.
  mark = (await screen()).length;
  await page.keyboard.type(user + "Q");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Enter");
  await waitFor("Password:");
  await type(password);
  await waitFor("Your choice:");
  await type("1");
  await waitFor("Your choice (I, T, P or X):");
  await type("P");
  await waitFor("[G]:");

  // Spins and calls consonants until the board fits one phrase of its category.
  let board = lastBoard(await screen());
  if (!board) fail("no board on the screen");
  const category = board.category;
  let candidates = (puzzles.get(category) || []).filter((p) => fits(p, board));
  const called = new Set();
  for (let turn = 0; candidates.length > 1 && turn < 20; ++turn) {
    await type("G");
    const answer = await waitFor(/Call a consonant|\[G\]:/);
    if (!answer.includes("Call a consonant")) continue; // the wheel took the turn
    const splits = (c) => candidates.filter((p) => p.includes(c)).length;
    const letter = [...CONSONANTS].filter((c) => !called.has(c))
      .sort((a, b) => Math.abs(candidates.length / 2 - splits(a)) -
                      Math.abs(candidates.length / 2 - splits(b)))[0];
    called.add(letter);
    await type(letter);
    await waitFor("[G]:");
    await type("R");
    await waitFor("[G]:");
    board = lastBoard(await screen());
    candidates = candidates.filter((p) => fits(p, board));
  }
  if (candidates.length !== 1)
    fail("the board fits " + candidates.length + " phrases of " + category);
  await type("S");
  await waitFor("Your solution");
  await type(candidates[0]);
  const solved = await waitFor(/Right![\s\S]*Category: [\s\S]*\[G\]:/);
  const text = await screen();
  if (!/┌──┐┌──┐/.test(solved) || !/│  │/.test(solved)) fail("no board in box characters");
  if (!text.includes("Category: " + category)) fail("no category line");
  if (!/Round 2/.test(solved) || !/Round score: 0 +Game score: [1-9]\d*/.test(solved))
    fail("the solve scored nothing, or no next round:\n" + solved);
  // ANSI colours: some cell of the board has a colour of its own.
  const coloured = await page.evaluate(() => {
    const buffer = window.zinnowTerminal.buffer.active;
    for (let i = 0; i < buffer.length; ++i) {
      const line = buffer.getLine(i);
      for (let x = 0; x < line.length; ++x) {
        const cell = line.getCell(x);
        if (cell && !cell.isFgDefault() && cell.getChars().trim()) return true;
      }
    }
    return false;
  });
  if (!coloured) fail("nothing on the screen has a colour");
  if (screenshot) await page.screenshot({ path: screenshot });
  console.log("solved " + category + ": " + candidates[0]);
  console.log(solved);
  if (errors.length) fail("the page reported errors: " + errors.join("; "));
  // The tab is closed mid-game: the host hangs the caller up.
  await page.close();
} catch (e) {
  console.error(e.message);
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
