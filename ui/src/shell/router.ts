// Route table; history lives in the URL fragment so the page is always index.html.
// Every screen chunk is loaded on first use, but the library's: the first
// screen comes with the start bundle and renders while its list loads.
import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'
import LibraryPage from '../library/LibraryPage.vue'
import { useLibraryStore } from '../library/libraryStore'
import AppShell from './AppShell.vue'

const placeholder = () => import('./PlaceholderPage.vue')

export const routes: RouteRecordRaw[] = [
  {
    path: '/',
    component: AppShell,
    // The shell loads the book list as it opens, and the library page again
    // (emptied first) on each visit. Both ask as the navigation starts, so the
    // answer travels while the screen mounts.
    beforeEnter: (to) => {
      if (to.name !== 'library') void useLibraryStore().load()
    },
    children: [
      { path: '', redirect: { name: 'library' } },
      {
        path: 'library',
        name: 'library',
        component: LibraryPage,
        beforeEnter: () => void useLibraryStore().load({ clear: true }),
        meta: { navKey: 'library', titleKey: 'nav.library' },
      },
      {
        path: 'finished',
        name: 'finished',
        component: () => import('../library/FinishedPage.vue'),
        meta: { navKey: 'finished', titleKey: 'nav.finished' },
      },
      // Screens still to come show their title and the placeholder text.
      { path: 'notes', name: 'notes', component: () => import('../library/NotesPage.vue'), meta: { navKey: 'notes', titleKey: 'nav.notes' } },
      { path: 'stats', name: 'stats', component: () => import('../library/StatsPage.vue'), meta: { navKey: 'stats', titleKey: 'nav.stats' } },
      {
        path: 'chat',
        name: 'chat',
        component: () => import('../assistant/thought/ThoughtAssistantPage.vue'),
        meta: { navKey: 'chat', titleKey: 'nav.chat' },
      },
      {
        path: 'vocabulary',
        name: 'vocabulary',
        component: placeholder,
        meta: { navKey: 'vocabulary', titleKey: 'nav.vocabulary' },
      },
      {
        path: 'flashcards',
        name: 'flashcards',
        component: () => import('../library/FlashcardsPage.vue'),
        meta: { navKey: 'flashcards', titleKey: 'nav.flashcards' },
      },
    ],
  },
  { path: '/reader/:bookId', name: 'reader', component: () => import('./ReaderScreen.vue') },
]

export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}
