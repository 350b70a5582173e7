// One browser for a test file and one page at a time against a stand-in core; after each
// test the page must have had no script error and no policy violation.
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { Core, launchBrowser, openPage, settle, started, type Opened } from './standin';

export function session(): { open(core: Core, view?: string): Promise<Page> } {
  let browser: Browser;
  let opened: Opened | undefined;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser.close());
  afterEach(async () => {
    if (!opened) return;
    const violations = await opened.page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
    const errors = opened.errors;
    await opened.close();
    opened = undefined;
    assert.deepEqual(violations, [], 'policy violations');
    assert.deepEqual(errors, [], 'script errors');
  });
  return {
    // Opens the page, waits for its start-up, then opens `view` and waits for its answers.
    async open(core: Core, view?: string): Promise<Page> {
      if (opened) await opened.close();
      opened = await openPage(browser, core);
      await started(opened.page);
      if (view) {
        await opened.page.click(`button.nav[data-view="${view}"]`);
        await settle(opened.page, core);
      }
      return opened.page;
    },
  };
}

// The texts of the elements `selector` finds, in order.
export function texts(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent ?? ''), selector);
}

// Whether the element is shown (has no `hidden` class and none above it).
export function visible(page: Page, selector: string): Promise<boolean> {
  return page.evaluate((s) => {
    const el = document.querySelector(s);
    return !!el && !el.closest('.hidden');
  }, selector);
}

export const fill = (s: string, v: Record<string, unknown>) => s.replace(/\{(\w+)\}/g, (_, k) => String(v[k] ?? ''));
