package com.vantrel.extend.util;

/** A list item of the application runtime (test stand-in): data and the next item. */
public class Item {
  private final Object data;
  private Item next;

  public Item(Object data) {
    this.data = data;
  }

  public Item getNext() {
    return next;
  }

  public Object getData() {
    return data;
  }

  /** Links `item` after this one; gives `item` back. */
  public Item link(Item item) {
    next = item;
    return item;
  }
}
